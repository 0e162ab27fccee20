// Window fitting and zoom: the design size, the zoom fitted to the screen,
// the saved zoom, the standalone window, and the frame rate of the timer.

#include "editor/LodestarEditor.h"

#include "editor/DesignSizes.h"
#include "editor/PageValues.h"
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
// Keeps three things apart: the design size, the zoom asked for, and the size that fits the
// screen. Setting a width or height renews the limits and then the zoom; setZoom sizes the editor,
// and resized marks the result for saving once it has settled. A size cut down by the screen is
// not saved, so the wish survives a small display. The timer's rate comes from the setting or the
// display and is capped when idle.
constexpr double minZoom = 0.5, maxZoom = 2.0;
constexpr double screenShare = 0.98;
constexpr int titleRoom = 40;
constexpr juce::uint32 zoomSaveDelayMs = 1000;
constexpr int idleRate = 30;
constexpr int minDisplayRate = 30, maxDisplayRate = 240, unknownDisplayRate = 60;
} // namespace

void LodestarEditor::setDesignWidth (int width)
{
    designWidth = DesignSizes::width (width);
    settings->file.setValue ("width", designWidth);

    const int h = designHeight;
    const auto half = [] (int size) { return std::max (0, (int) (size * 0.5)); };
    const int minWidth = half (designWidth), minHeight = half (h);
    // Half and double the design size, the same range as minZoom to maxZoom, so dragging and
    // setZoom agree.
    windowFit.setSizeLimits (minWidth, minHeight, std::max (designWidth * 2, minWidth), std::max (h * 2, minHeight));
    // 0 leaves the ratio free and avoids a division by a zero height.
    windowFit.setFixedAspectRatio (h > 0 ? (double) designWidth / h : 0.0);
    windowFit.standalone = isStandalone();

    if (! windowFit.skipTest)
        windowFit.skipTest = [this] { return isMaximised(); };

    setConstrainer (&windowFit);
    // Applies the new design size at the zoom asked for, not at the one last fitted.
    setZoom (zoom);
}

void LodestarEditor::setZoom (double requested)
{
    zoom = std::isfinite (requested) ? juce::jlimit (minZoom, maxZoom, requested) : 1.0;

    // Before the editor is showing its bounds say nothing about the screen, so the display is
    // asked for without them.
    const auto display = seams.display (seams.showing (*this) ? std::optional (getScreenBounds()) : std::nullopt);

    double fit = zoom;
    if (display.has_value())
    {
        const auto area = display->userArea;
        // Design 1000 by 700, zoom 1.5, user area 1280 by 720: the width allows 1.254, the height
        // 680 * 0.98 / 700 = 0.952, so the editor becomes 952 by 666 while zoom stays 1.5.
        fit = std::min ({ zoom, area.getWidth() * screenShare / designWidth,
                          (area.getHeight() - titleRoom) * screenShare / designHeight });
        fit = std::max (fit, minZoom);
    }
    zoomLimitedByScreen = fit < zoom - 0.000001;

    // setSize calls resized at once; the flag tells it that this size is not the user's. The old
    // value is put back so that nested calls work.
    const auto wasResizing = resizing;
    resizing = true;
    setSize (juce::roundToInt (designWidth * fit), juce::roundToInt (designHeight * fit));
    resizing = wasResizing;

    if (isStandalone())
        fitStandaloneWindowLater();
}

void LodestarEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    lastResizeTime = now();

    // A maximised size says nothing about the zoom, so it is not marked for saving.
    if (isMaximised())
    {
        wasMaximised = true;
        return;
    }

    // The first size after the maximised one is the window coming back: not
    // the user's choice.
    if (wasMaximised)
    {
        wasMaximised = false;
        return;
    }

    zoomSavePending = true;
    if (! resizing)
        zoomLimitedByScreen = false;
}

void LodestarEditor::saveZoomWhenSettled()
{
    // The mark stays set while any of these holds, so a later tick tries again.
    if (! zoomSavePending || wasMaximised || ! seams.showing (*this) || now() - lastResizeTime <= zoomSaveDelayMs)
        return;

    // Cleared before the screen test: a size limited by the screen is dropped for good, not tried
    // again.
    zoomSavePending = false;
    if (zoomLimitedByScreen)
        return;

    // 1200 pixels on a design width of 1000 is saved as 1.2.
    zoom = (double) getWidth() / designWidth;
    settings->file.setValue ("zoom", zoom);
}

void LodestarEditor::WindowFit::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                             const juce::Rectangle<int>& limits, bool isStretchingTop,
                                             bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    if (! standalone)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, isStretchingTop, isStretchingLeft,
                                                 isStretchingBottom, isStretchingRight);
        return;
    }

    if (skipTest && skipTest())
        return;

    const auto proposed = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, isStretchingTop, isStretchingLeft,
                                             isStretchingBottom, isStretchingRight);

    // The user is dragging an edge: the limits and the ratio apply as usual.
    if (isStretchingTop || isStretchingLeft || isStretchingBottom || isStretchingRight)
        return;

    // Two pixels of growth are put down to rounding.
    if (bounds.getWidth() <= proposed.getWidth() + 2 && bounds.getHeight() <= proposed.getHeight() + 2)
        return;

    // A size the system chose that the limits made larger: the ratio inside
    // the proposed size instead, however large.
    int width = proposed.getWidth(), height = proposed.getHeight();
    // At a ratio of 1.5, a proposed 1000 by 400 becomes 600 by 400. The minimum size below still
    // wins over the ratio.
    if (const auto ratio = getFixedAspectRatio(); ratio > 0.0)
    {
        if (width > height * ratio)
            width = juce::roundToInt (height * ratio);
        else
            height = juce::roundToInt (width / ratio);
    }
    bounds = proposed.withSize (std::max (width, getMinimumWidth()), std::max (height, getMinimumHeight()));
}

bool LodestarEditor::isMaximised() const
{
    return isStandalone() && seams.windowMaximised (*this);
}

void LodestarEditor::fitStandaloneWindowLater()
{
    // Runs after the current call has returned; the editor may be gone by then, hence the
    // SafePointer.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<LodestarEditor> (this)] {
        if (editor == nullptr)
            return;

        // The standalone window's menu offers nothing the page doesn't.
        if (auto* window = editor->getTopLevelComponent(); window != editor.getComponent())
            for (auto* child : window->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
                    button->setVisible (false);

        editor->keepWindowOnScreen();
    });
}

void LodestarEditor::keepWindowOnScreen()
{
    auto* window = getTopLevelComponent();
    if (window == this || ! window->isOnDesktop())
        return;

    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window))
        if (seams.windowMaximised (*this) || resizable->isMinimised())
            return;

    auto frame = window->getScreenBounds();
    // The native title bar and borders count too, or they could end up off the screen.
    if (auto* peer = window->getPeer())
        if (const auto border = peer->getFrameSizeIfPresent())
            frame = border->addedTo (frame);

    const auto display = seams.display (frame);
    if (! display.has_value())
        return;

    const auto area = display->userArea;
    // The left and top edges win: a window 800 wide at 1500 on a 1920 area moves to 1120, while
    // one wider than the area starts at its left edge.
    const int left = std::max (area.getX(), std::min (area.getRight() - frame.getWidth(), frame.getX()));
    const int top = std::max (area.getY(), std::min (area.getBottom() - frame.getHeight(), frame.getY()));
    // Moved by the difference, because frame includes the border and the window's own position
    // does not.
    if (left != frame.getX() || top != frame.getY())
        window->setTopLeftPosition (window->getX() + left - frame.getX(), window->getY() + top - frame.getY());
}

int LodestarEditor::displayRefreshRate()
{
    const auto display = seams.display (getScreenBounds());
    if (display.has_value() && display->refreshRate > 0.0)
        return juce::jlimit (minDisplayRate, maxDisplayRate, juce::roundToInt (display->refreshRate));
    return unknownDisplayRate;
}

void LodestarEditor::updateTimerRate()
{
    // A setting of 0 or less follows the display.
    timerRate = frameRateSetting > 0 ? frameRateSetting : displayRefreshRate();
    startTimerAtRate (timerRate);
}

void LodestarEditor::startTimerAtRate (int rate)
{
    // The cap only lowers: a rate below 30 is kept.
    if (idleCap && rate >= idleRate)
        rate = idleRate;

    // Whole milliseconds: 60 gives 16 ms, slightly faster than asked.
    if (rate >= 1)
        startTimer (1000 / rate);
    else
        stopTimer();
}

//==============================================================================
// Native functions.

void LodestarEditor::zoomFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() > 0 && ! args[0].isVoid())
        setZoom ((double) args[0]);

    // The zoom really shown, which the screen may have made smaller than the one asked for.
    completion ((double) getWidth() / designWidth);
}

void LodestarEditor::widthFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (const int width = pageInt (args[0]); width > 0)
        setDesignWidth (width);

    completion (designWidth);
}

void LodestarEditor::heightFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (const int height = pageInt (args[0]); height != designHeight && DesignSizes::isHeight (height))
    {
        designHeight = height;
        settings->file.setValue ("height", designHeight);
        // The limits, the ratio and the fitted zoom depend on the height too, so the width is set
        // again unchanged.
        setDesignWidth (designWidth);
    }

    completion (designHeight);
}

void LodestarEditor::frameRateFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() > 0)
    {
        frameRateSetting = pageInt (args[0]);
        settings->file.setValue ("frameRate", frameRateSetting);
    }
    // Also without an argument, so a plain query picks up a changed display.
    updateTimerRate();

    auto* answer = new juce::DynamicObject();
    juce::var result (answer);
    answer->setProperty ("choice", frameRateSetting);
    answer->setProperty ("screen", displayRefreshRate());
    answer->setProperty ("mali", false);
    completion (result);
}
