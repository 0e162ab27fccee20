/*
 * Tests how the editor window gets its size: the design width and height the page may choose, the
 * zoom that scales them, and the timer interval set from the frame rate. Calls go through the page
 * functions or straight to the windowFit constrainer, and results are read from the component's
 * bounds and the settings file. The rig fakes the display, the clock and the window's showing and
 * maximised state. Timer callbacks are made by hand, since that is where a resize by the user is
 * saved as a new zoom.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"

using orvo::test::EditorRig;
using orvo::test::text;

namespace
{
double savedZoom (EditorRig& rig)
{
    // -1 stands for no stored zoom, a value no test expects, so a missing setting cannot pass for
    // a real one.
    return rig.processor.settings->file.getDoubleValue ("zoom", -1.0);
}

EditorRig::Options standaloneWith (std::map<juce::String, juce::var> settings)
{
    EditorRig::Options options;
    options.wrapper = juce::AudioProcessor::wrapperType_Standalone;
    options.settings = std::move (settings);
    return options;
}

TEST (LodestarEditorWindowFit, WidthTakesOnlyDesignWidths)
{
    // At zoom 1 the window has exactly the design size in pixels.
    EditorRig rig ({ .settings = { { "width", 1700 }, { "zoom", 1.0 } } });
    auto& e = *rig.editor;
    ASSERT_EQ (e.designWidth, 1700);
    EXPECT_EQ (e.getWidth(), 1700);

    // A width that is not on offer gives the default, not the nearest one: 1500 is closer to 1700
    // but becomes 1280. The fallback is applied and stored as well as answered.
    EXPECT_EQ (text (*rig.call ("width", { 1500 })), "1280");
    EXPECT_EQ (e.designWidth, 1280);
    EXPECT_EQ (rig.processor.settings->file.getIntValue ("width"), 1280);
    EXPECT_EQ (e.getWidth(), 1280);
    EXPECT_EQ (e.getHeight(), 760);

    // The last entry passes one void argument, which is not the same as the empty list further
    // down that just reads the width.
    for (const auto& argument : { juce::var (0), juce::var (-2100), juce::var ("wide"), juce::var() })
    {
        EXPECT_EQ (text (*rig.call ("width", { argument })), "1280");
        EXPECT_EQ (e.designWidth, 1280);
    }
    EXPECT_EQ (text (*rig.call ("width", { 2100.0 })), "2100");
    EXPECT_EQ (text (*rig.call ("width", {})), "2100");
}

TEST (LodestarEditorWindowFit, HeightTakesOnlyDesignHeightsAndKeepsTheWidth)
{
    EditorRig rig ({ .settings = { { "zoom", 1.0 } } });
    auto& e = *rig.editor;

    EXPECT_EQ (text (*rig.call ("height", { 800 })), "760");
    EXPECT_EQ (text (*rig.call ("height", {})), "760");
    // Neither a refused height nor a plain query writes the setting.
    EXPECT_FALSE (rig.processor.settings->file.containsKey ("height"));

    EXPECT_EQ (text (*rig.call ("height", { 680 })), "680");
    EXPECT_EQ (rig.processor.settings->file.getIntValue ("height"), 680);
    EXPECT_EQ (e.getBounds().getWidth(), 1280);
    EXPECT_EQ (e.getHeight(), 680);
    EXPECT_DOUBLE_EQ (e.windowFit.getFixedAspectRatio(), 1280.0 / 680.0);
    // The limits follow from the zoom range of 0.5 to 2: 680 x 0.5 = 340 and 680 x 2 = 1360. They
    // have to be renewed whenever the design height changes.
    EXPECT_EQ (e.windowFit.getMinimumHeight(), 340);
    EXPECT_EQ (e.windowFit.getMaximumHeight(), 1360);
}

TEST (LodestarEditorWindowFit, ZoomFitsTheScreenAndKeepsTheRequestedZoom)
{
    EditorRig rig ({ .settings = { { "zoom", 2.0 }, { "width", 2100 } } });
    auto& e = *rig.editor;

    // min (2, 1920 x 0.98 / 2100, (1040 - 40) x 0.98 / 760) = 0.896
    EXPECT_EQ (e.getWidth(), 1882);
    EXPECT_EQ (e.getHeight(), 681);
    EXPECT_TRUE (e.zoomLimitedByScreen);
    EXPECT_DOUBLE_EQ (e.zoom, 2.0);
    // The answer is the zoom really shown, taken from the rounded pixel width, so it is 1882 /
    // 2100 and not exactly 0.896. The zoom asked for stays in e.zoom.
    EXPECT_NEAR ((double) *rig.call ("zoom", {}), 1882.0 / 2100.0, 1e-12);

    // The resize that followed is not the user's: the stored zoom stays 2.
    rig.advance (1500);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 2.0);
    EXPECT_DOUBLE_EQ (e.zoom, 2.0);

    // 0.25 is raised to the lowest zoom of 0.5, and 2100 x 0.5 = 1050 fits the screen, so the
    // limit mark goes away.
    EXPECT_NEAR ((double) *rig.call ("zoom", { 0.25 }), 0.5, 1e-12);
    EXPECT_EQ (e.getWidth(), 1050);
    EXPECT_FALSE (e.zoomLimitedByScreen);

    // Off screen the zoom is taken as asked: no display to fit.
    rig.display = std::nullopt;
    EXPECT_NEAR ((double) *rig.call ("zoom", { 1.5 }), 1.5, 1e-12);
    EXPECT_EQ (e.getWidth(), 3150);
    // The upper limit of 2 holds even without a display.
    EXPECT_NEAR ((double) *rig.call ("zoom", { 9 }), 2.0, 1e-12);
}

TEST (LodestarEditorWindowFit, ADragSavesTheZoomASecondAfterItsLastStep)
{
    EditorRig rig ({ .settings = { { "zoom", 1.0 } } });
    auto& e = *rig.editor;
    rig.advance (5000);
    // Lets the sizing done at construction run its course first, so that it is not mistaken for
    // the drag below. The stored zoom is then put back to a known value.
    e.timerCallback(); // the construction's own sizing
    rig.processor.settings->file.setValue ("zoom", 1.0);

    // The corner resizer: bottom and right edges, held to the design ratio.
    e.windowFit.setBoundsForComponent (&e, { 0, 0, 1400, 700 }, false, false, true, true);
    EXPECT_EQ (e.getWidth(), 1400);
    // The height follows the width: 1400 x 760 / 1280 = 831.25, so the 700 proposed is ignored.
    EXPECT_EQ (e.getHeight(), 831);
    rig.advance (600);
    e.timerCallback();
    e.windowFit.setBoundsForComponent (&e, { 0, 0, 1536, 700 }, false, false, true, true);
    // 1500 ms after the first step but only 900 ms after the second, so nothing is saved yet: each
    // step starts the second anew.
    rig.advance (900);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.0);

    rig.advance (101);
    e.timerCallback();
    // 1001 ms after the last step the width gives the zoom: 1536 / 1280 = 1.2.
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.2);
    EXPECT_DOUBLE_EQ (e.zoom, 1.2);

    // Hidden, nothing is saved.
    rig.showing = false;
    // This width would mean zoom 1.0, so an unchanged 1.2 shows that nothing was saved.
    e.windowFit.setBoundsForComponent (&e, { 0, 0, 1280, 700 }, false, false, true, true);
    rig.advance (5000);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.2);
}

TEST (LodestarEditorWindowFit, MaximisingAndRestoringSavesNoZoom)
{
    EditorRig rig (standaloneWith ({ { "zoom", 1.0 } }));
    auto& e = *rig.editor;

    rig.maximised = true;
    e.setSize (1900, 1000);
    rig.advance (2000);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.0);

    rig.maximised = false;
    // Back from maximised, the window gets its old size through a resize the user did not make,
    // and that must not count as a new zoom either.
    e.setSize (1280, 760);
    rig.advance (2000);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.0);
    EXPECT_DOUBLE_EQ (e.zoom, 1.0);

    // The user's own sizes count again.
    e.setSize (1408, 836);
    rig.advance (1001);
    e.timerCallback();
    EXPECT_DOUBLE_EQ (savedZoom (rig), 1.1);
}

struct BoundsCase
{
    const char* what;
    bool standalone, maximised;
    juce::Rectangle<int> proposed;
    // When false, no edge is being dragged, and a standalone window treats the proposed size as
    // one given by the system.
    bool stretchingRight;
    juce::Rectangle<int> expected;
};

TEST (LodestarEditorWindowFit, CheckBoundsKeepsTheRatioAndTakesSystemSizesAsLimits)
{
    EditorRig rig (standaloneWith ({ { "zoom", 1.0 } }));
    auto& fit = rig.editor->windowFit;
    const juce::Rectangle<int> previous { 10, 20, 1280, 760 };
    const juce::Rectangle<int> screen { 0, 0, 1920, 1040 };

    // The ratio is 1280 to 760. The plug-in case widens to 1000 x 1280 / 760 = 1684, while a
    // system size is a limit, so the height shrinks to 1000 x 760 / 1280 = 594. Dragging to 1500
    // gives height 891, and the extra 131 is shared above and below, moving y from 20 to -45. At
    // 1282 the ratio asks for 761, one pixel more than proposed, and the width is kept. The
    // minimum is half the design size, 640 x 380.
    const BoundsCase cases[] = {
        { "plug-in: the limits and the ratio", false, false, { 10, 20, 1000, 1000 }, false, { 10, 20, 1684, 1000 } },
        { "maximised: as proposed", true, true, { 0, 0, 3000, 500 }, false, { 0, 0, 3000, 500 } },
        { "dragging an edge", true, false, { 10, 20, 1500, 760 }, true, { 10, -45, 1500, 891 } },
        { "a system size: the ratio inside it", true, false, { 5, 6, 1000, 1000 }, false, { 5, 6, 1000, 594 } },
        { "a system size close enough", true, false, { 10, 20, 1282, 760 }, false, { 10, 20, 1282, 761 } },
        { "a system size below the minimum", true, false, { 0, 0, 200, 100 }, false, { 0, 0, 640, 380 } },
    };
    for (const auto& c : cases)
    {
        fit.standalone = c.standalone;
        rig.maximised = c.maximised;
        auto bounds = c.proposed;
        fit.checkBounds (bounds, previous, screen, false, false, false, c.stretchingRight);
        EXPECT_EQ (bounds, c.expected) << c.what;
    }
}

struct RateCase
{
    const char* what;
    juce::var argument; // void: no argument
    double displayRate;
    bool idle;
    int interval;
    const char* answer;
};

TEST (LodestarEditorWindowFit, TheFrameRateSetsTheTimer)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getTimerInterval(), 16);

    // The interval is 1000 / rate in whole milliseconds, so 144 gives 6 and 75 gives 13. The
    // display's rate is held to 30 to 240, and 60 is used when none is reported. Rows run in order
    // on one editor: the row without an argument keeps the 0 chosen just before it. Idling lowers
    // the rate in use but not the choice in the answer.
    const RateCase cases[] = {
        { "the display's rate", 0, 144.0, false, 6, R"({"choice":0,"screen":144,"mali":false})" },
        { "a rate of its own", 500, 144.0, false, 2, R"({"choice":500,"screen":144,"mali":false})" },
        { "no reported rate", -1, 0.0, false, 16, R"({"choice":-1,"screen":60,"mali":false})" },
        { "a display too fast", 0, 500.0, false, 4, R"({"choice":0,"screen":240,"mali":false})" },
        { "a display too slow", 0, 20.0, false, 33, R"({"choice":0,"screen":30,"mali":false})" },
        { "no argument keeps the choice", {}, 75.0, false, 13, R"({"choice":0,"screen":75,"mali":false})" },
        { "idle: at most 30 a second", 120, 75.0, true, 33, R"({"choice":120,"screen":75,"mali":false})" },
        { "idle below 30", 20, 75.0, true, 50, R"({"choice":20,"screen":75,"mali":false})" },
    };
    for (const auto& c : cases)
    {
        rig.display = EditorDisplay { { 0, 0, 1920, 1040 }, c.displayRate };
        e.idleCap = c.idle;
        // A void argument in the table becomes an empty list, so the function is asked without
        // being given a choice.
        const auto answer = c.argument.isVoid() ? rig.call ("frameRate", {}) : rig.call ("frameRate", { c.argument });
        EXPECT_EQ (text (*answer), c.answer) << c.what;
        EXPECT_EQ (e.getTimerInterval(), c.interval) << c.what;
    }
    EXPECT_EQ (rig.processor.settings->file.getIntValue ("frameRate"), 20);

    rig.display = std::nullopt;
    e.idleCap = false;
    EXPECT_EQ (text (*rig.call ("frameRate", { 0 })), R"({"choice":0,"screen":60,"mali":false})");
    EXPECT_EQ (e.getTimerInterval(), 16);
}

TEST (LodestarEditorWindowFit, TheFirstTickTakesTheDisplaysRateOnceMore)
{
    // Choice 0 follows the display, so the interval depends on when the display's rate is read.
    EditorRig rig ({ .settings = { { "frameRate", 0 } } });
    auto& e = *rig.editor;
    EXPECT_EQ (e.getTimerInterval(), 16);

    rig.display = EditorDisplay { { 0, 0, 1920, 1040 }, 144.0 };
    e.timerCallback();
    EXPECT_EQ (e.getTimerInterval(), 6);

    // Only the first tick reads the rate again. The second leaves the interval at 6, although 30 a
    // second would give 33.
    rig.display = EditorDisplay { { 0, 0, 1920, 1040 }, 30.0 };
    e.timerCallback();
    EXPECT_EQ (e.getTimerInterval(), 6);
}
} // namespace
