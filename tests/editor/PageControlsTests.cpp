/*
 * Drives page controls and processor parameters against each other and checks what crosses between
 * them. A page edit goes in through the rig under an identifier made of a kind prefix and a
 * parameter id, such as "__juce__slidermix1", and changes the parameter. The resulting "params"
 * events are read back as text, with values grouped under "k", "t" or "c" by kind of control. Most
 * tests use a full editor, while the last ones build the controls over three parameters so that
 * the browser can be absent, created and destroyed. Tests clear the sink after their setup,
 * because setting a start value may itself send an event.
 */
#include <gtest/gtest.h>

#include "Parameters.h"
#include "editor/EditorRig.h"
#include "editor/PageControls.h"
#include "foundation/LayoutHost.h"
#include "platform/ApproximatelyEqual.h"
#include "platform/web/BridgeClient.h"

#include <set>
#include <thread>

using orvo::test::EditorRig;
using orvo::test::json;
using orvo::test::text;

namespace
{
// Counts one parameter's change gestures.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    // The listener stays registered for exactly the lifetime of this object, so the parameter has
    // to outlive it. In the tests the rig is declared first and therefore destroyed last.
    explicit GestureCount (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCount() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional picks the counter itself, so a gesture left open shows as begun being
    // greater than ended.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }

    juce::AudioProcessorParameter& parameter;
    int begun = 0, ended = 0;
};

juce::var pageValue (const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object, which keeps the raw pointer valid for
    // the calls below and frees the object with the last copy of the event.
    juce::var event (object);
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", value);
    return event;
}

juce::var pageEvent (const char* type)
{
    auto* object = new juce::DynamicObject();
    juce::var event (object);
    object->setProperty ("eventType", type);
    return event;
}

juce::RangedAudioParameter& parameter (EditorRig& rig, const char* id)
{
    auto* p = rig.processor.parameters.getParameter (id);
    // The id must exist in the layout: a reference is returned, and jassert checks only in debug
    // builds.
    jassert (p != nullptr);
    return *p;
}

// The "params" events as text, in order.
std::vector<juce::String> paramsTexts (const EditorRig& rig)
{
    // Whole payloads are compared as strings, so the order of the keys and the absence of a group
    // such as "own" are tested along with the values.
    std::vector<juce::String> texts;
    for (auto& payload : rig.events ("params"))
        texts.push_back (text (payload));
    return texts;
}

//==============================================================================
TEST (PageControls, EveryParameterOfTheLayoutHasOneControlOfOneKind)
{
    const auto& toggles = PageControls::toggleIds();
    const auto& choices = PageControls::choiceIds();
    // 21 single toggles, four runs of 16 steps with On, Accent and Slide (4 * 48 = 192), and 6 for
    // the LFOs make 219.
    ASSERT_EQ (toggles.size(), 219);
    // 19 single choices, 8 chain slots, 6 for the LFOs and 24 modulation rows of Src, Dst and Via
    // (72) make 105.
    ASSERT_EQ (choices.size(), 105);

    // The list orders, where their runs meet.
    EXPECT_EQ (toggles[20], "motionStrike");
    EXPECT_EQ (juce::StringArray (toggles.begin() + 21, 4).joinIntoString (","), "seq1On,seq1Accent,seq1Slide,seq2On");
    EXPECT_EQ (toggles[68], "seq16Slide");
    EXPECT_EQ (toggles[69], "seqB1On");
    EXPECT_EQ (toggles[212], "seqD16Slide");
    EXPECT_EQ (juce::StringArray (toggles.begin() + 213, 6).joinIntoString (","),
               "lfo1Sync,lfo1Bpm,lfo2Sync,lfo2Bpm,lfo3Sync,lfo3Bpm");
    EXPECT_EQ (choices[18], "seqMeter");
    EXPECT_EQ (juce::StringArray (choices.begin() + 19, 8).joinIntoString (","),
               "seqChain1,seqChain2,seqChain3,seqChain4,seqChain5,seqChain6,seqChain7,seqChain8");
    EXPECT_EQ (juce::StringArray (choices.begin() + 27, 6).joinIntoString (","),
               "lfo1Shape,lfo1Div,lfo2Shape,lfo2Div,lfo3Shape,lfo3Div");
    EXPECT_EQ (juce::StringArray (choices.begin() + 33, 4).joinIntoString (","), "mod1Src,mod1Dst,mod1Via,mod2Src");
    EXPECT_EQ (choices[104], "mod24Via");

    // Together with the sliders: every parameter once, each of the right kind.
    orvo::test::LayoutHost host;
    std::set<juce::String> seen;
    const auto check = [&] (const juce::StringArray& ids, auto isKind) {
        for (auto& id : ids)
        {
            // The set is shared by the three checks below, so an id that appears in two lists
            // fails here just as one repeated within a list does.
            EXPECT_TRUE (seen.insert (id).second) << id;
            auto* p = host.tree.getParameter (id);
            // A failed ASSERT returns from the lambda only; the remaining lists are still checked.
            ASSERT_NE (p, nullptr) << id;
            EXPECT_TRUE (isKind (p)) << id;
        }
    };
    check (Params::sliderIds(), [] (auto* p) {
        return dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr || dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
    });
    check (toggles, [] (auto* p) { return dynamic_cast<juce::AudioParameterBool*> (p) != nullptr; });
    check (choices, [] (auto* p) { return dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr; });
    // The ids are distinct and exist in the tree by now, so a matching count means that no
    // parameter was left out of the lists.
    EXPECT_EQ ((int) seen.size(), Params::numParameters);
}

TEST (PageControls, ThePageLearnsTheControlsFromTheInitialisationData)
{
    EditorRig rig;
    // 219 toggles and 105 choices leave 346 sliders. An id without a parameter gets no control, so
    // a lower count would point to a dropped one.
    EXPECT_EQ (rig.editor->pageControls.controls.size(), 670u);

    const auto data = rig.sink->initialisationData();
    const auto names = [&] (const char* key) {
        juce::StringArray list;
        // A missing key yields no array and thus an empty list, which fails the comparison instead
        // of crashing.
        if (auto* array = data.getProperty (key, {}).getArray())
            for (auto& name : *array)
                list.add (name.toString());
        return list;
    };
    EXPECT_EQ (names ("__juce__sliders"), Params::sliderIds());
    EXPECT_EQ (names ("__juce__toggles"), PageControls::toggleIds());
    EXPECT_EQ (names ("__juce__comboBoxes"), PageControls::choiceIds());
}

TEST (PageControls, PageEditsAndParameterChangesReachTheOtherSide)
{
    EditorRig rig;
    auto& mix1 = parameter (rig, "mix1");
    auto& arpOn = parameter (rig, "arpOn");
    auto& arpMode = parameter (rig, "arpMode");
    auto& semi = parameter (rig, "osc1Semi");
    // Known start values, so that the first toggle and combo box rows are real changes; the clear
    // below drops the events these two calls send.
    arpOn.setValueNotifyingHost (0.0f);
    arpMode.setValueNotifyingHost (0.0f);
    rig.sink->clear();

    struct Case
    {
        const char* what;
        std::function<void()> step;
        // Empty means that the step must send no "params" event at all.
        std::vector<juce::String> params;
    };
    // The rows run in order and build on each other: the second "true" is ignored only because the
    // row before it set the toggle. In the expected texts "own" names a control whose page value
    // was kept as sent. Where the value was altered on the way (0.8 to 0.75, 3.4 to 3, 99 to 12),
    // "own" is absent, as it is for changes that do not come from the page.
    const Case cases[] = {
        { "a slider within 1e-5 of its range is ignored",
          [&] { rig.send ("__juce__slidermix1", pageValue (mix1.convertFrom0to1 (mix1.getValue()) + 4.0e-6f)); },
          {} },
        { "a slider edit is the page's own", [&] { rig.send ("__juce__slidermix1", pageValue (0.25)); },
          { R"({"k":{"mix1":0.25},"own":["mix1"]})" } },
        { "a toggle at 0 sent true", [&] { rig.send ("__juce__togglearpOn", pageValue (true)); },
          { R"({"t":{"arpOn":true},"own":["arpOn"]})" } },
        { "the same toggle sent true again", [&] { rig.send ("__juce__togglearpOn", pageValue (true)); }, {} },
        { "a combo box sent 0.5 with 5 choices", [&] { rig.send ("__juce__comboBoxarpMode", pageValue (0.5)); },
          { R"({"c":{"arpMode":0.5},"own":["arpMode"]})" } },
        { "a combo box between choices takes the nearest",
          [&] { rig.send ("__juce__comboBoxarpMode", pageValue (0.8)); },
          { R"({"c":{"arpMode":0.75}})" } },
        { "a slider value its range snaps", [&] { rig.send ("__juce__sliderosc1Semi", pageValue (3.4)); },
          { R"({"k":{"osc1Semi":3}})" } },
        { "a slider value beyond its range", [&] { rig.send ("__juce__sliderosc1Semi", pageValue (99)); },
          { R"({"k":{"osc1Semi":12}})" } },
        { "a value JSON cannot carry", [&] { rig.send ("__juce__slidermix1", pageValue (std::numeric_limits<double>::infinity())); },
          {} },
        { "an unknown event type", [&] { rig.send ("__juce__slidermix1", pageEvent ("wheel")); }, {} },
        { "a change on the message thread", [&] { mix1.setValueNotifyingHost (0.5f); },
          { R"({"k":{"mix1":0.5}})" } },
        { "a change to the value already sent", [&] { mix1.setValueNotifyingHost (0.5f); }, {} },
    };

    for (const auto& c : cases)
    {
        rig.sink->clear();
        c.step();
        EXPECT_EQ (paramsTexts (rig), c.params) << c.what;
    }

    EXPECT_FLOAT_EQ (arpOn.getValue(), 1.0f);
    // Five choices lie 0.25 apart, so the last value sent, 0.8, is 0.8 * 4 = 3.2 steps and lands
    // on index 3.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (arpMode).getIndex(), 3);
    EXPECT_FLOAT_EQ (semi.convertFrom0to1 (semi.getValue()), 12.0f);
}

TEST (PageControls, AnIgnoredSliderValueStartsNoGestureAndDragsAreGestures)
{
    EditorRig rig;
    auto& cutoff = parameter (rig, "f1Cutoff");
    GestureCount gestures (cutoff);
    const float before = cutoff.getValue();

    // One millionth above the current value counts as the same value. The exact comparison below
    // shows that the parameter was not written at all, not even with a rounded copy.
    rig.send ("__juce__sliderf1Cutoff", pageValue (cutoff.convertFrom0to1 (before) * 1.000001));
    EXPECT_EQ (cutoff.getValue(), before);
    EXPECT_EQ (gestures.begun, 0);
    EXPECT_TRUE (rig.events ("params").empty());

    rig.send ("__juce__sliderf1Cutoff", pageEvent ("sliderDragStarted"));
    rig.send ("__juce__sliderf1Cutoff", pageValue (1000.0));
    rig.send ("__juce__sliderf1Cutoff", pageValue (1200.0));
    rig.send ("__juce__sliderf1Cutoff", pageEvent ("sliderDragEnded"));
    // The two values sent between drag start and drag end belong to that one gesture and open none
    // of their own.
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    // The value passes through the normalised range and back, which costs some float precision.
    EXPECT_NEAR (cutoff.convertFrom0to1 (cutoff.getValue()), 1200.0f, 0.01f);

    // A toggle's edit is a gesture of its own.
    GestureCount toggleGestures (parameter (rig, "hold"));
    rig.send ("__juce__togglehold", pageValue (true));
    EXPECT_EQ (toggleGestures.begun, 1);
    EXPECT_EQ (toggleGestures.ended, 1);
}

TEST (PageControls, HostAutomationFromAnotherThreadArrivesOnceWithTheLatestValue)
{
    EditorRig rig;
    auto& mix1 = parameter (rig, "mix1");
    std::thread host ([&mix1] {
        mix1.setValueNotifyingHost (0.25f);
        mix1.setValueNotifyingHost (0.75f);
    });
    host.join();
    // Changes made off the message thread wait for the message loop, which has not run since they
    // were made.
    EXPECT_TRUE (rig.events ("params").empty());

    EXPECT_TRUE (orvo::test::pumpUntil ([&] { return ! rig.events ("params").empty(); }, 3000));
    // Keeps the loop running for another 50 ms so that a second, unwanted event would have time to
    // arrive before the count is compared.
    orvo::test::pumpUntil ([] { return false; }, 50);
    EXPECT_EQ (paramsTexts (rig), (std::vector<juce::String> { R"({"k":{"mix1":0.75}})" }));
}

TEST (PageControls, ABatchSendsOneEventWhenTheOutermostBatchCloses)
{
    EditorRig rig;
    auto& controls = rig.editor->pageControls;
    const auto set = [&] (const char* id, float normalised) { parameter (rig, id).setValueNotifyingHost (normalised); };
    // Makes the later change to 1 inside the batch a real one.
    set ("arpOn", 0.0f);
    rig.sink->clear();

    {
        PageControls::Batch outer (controls);
        set ("mix2", 0.25f);
        set ("mix1", 0.25f);
        // A second change to a queued parameter keeps its first place and takes the newest value,
        // so mix2 comes out before mix1, with 0.5.
        set ("mix2", 0.5f);
        {
            PageControls::Batch inner (controls);
            set ("arpMode", 0.75f);
            set ("arpOn", 1.0f);
        }
        // Closing the inner batch only lowers the depth; the outer one still holds everything
        // back.
        EXPECT_TRUE (rig.events ("params").empty());
        rig.send ("__juce__slidermix1", pageValue (0.75));
        // Six changes were made to four parameters, and each parameter is queued once.
        EXPECT_EQ (controls.queue.size(), 4u);
    }
    // The page's 0.75 replaced the earlier 0.25 for mix1 and was the last change to it, so mix1
    // alone is listed under "own".
    EXPECT_EQ (paramsTexts (rig),
               (std::vector<juce::String> { R"({"k":{"mix2":0.5,"mix1":0.75},"t":{"arpOn":true},"c":{"arpMode":0.75},"own":["mix1"]})" }));
    EXPECT_TRUE (controls.queue.empty());
    // A slot of -1 marks a control that is not queued, so sending has to reset each one along with
    // emptying the queue.
    for (auto& control : controls.controls)
        ASSERT_EQ (control->queueSlot, -1) << control->name;

    // A batch without changes sends nothing; one left by an exception still closes.
    rig.sink->clear();
    {
        PageControls::Batch empty (controls);
    }
    try
    {
        PageControls::Batch failing (controls);
        set ("mix1", 0.5f);
        // Unwinding destroys the batch before the handler runs, so the change made above is still
        // sent.
        throw std::runtime_error ("load failed");
    }
    catch (const std::runtime_error&)
    {
    }
    // A depth left above zero would keep holding back later changes.
    EXPECT_EQ (controls.batchDepth, 0);
    EXPECT_EQ (paramsTexts (rig), (std::vector<juce::String> { R"({"k":{"mix1":0.5}})" }));
}

TEST (PageControls, RequestInitialUpdateDescribesTheControlThenItsValue)
{
    EditorRig rig;
    // -5 in the range -12 to 12 is 7 / 24 normalised; the description below must give it back as
    // -5, in the parameter's own units.
    parameter (rig, "osc1Semi").setValueNotifyingHost (parameter (rig, "osc1Semi").convertTo0to1 (-5.0f));
    parameter (rig, "arpMode").setValueNotifyingHost (0.25f);
    rig.sink->clear();

    const auto describe = [&] (const juce::String& identifier) {
        // Answers arrive under the same identifier the request was sent to, so clearing first
        // leaves only those to this request.
        rig.sink->clear();
        rig.send (identifier, pageEvent ("requestInitialUpdate"));
        std::vector<juce::String> texts;
        for (auto& payload : rig.events (identifier))
            texts.push_back (text (payload));
        return texts;
    };
    // Read from the parameter, so the expected texts survive a change in the layout's order.
    const auto index = [&] (const char* id) { return juce::String (parameter (rig, id).getParameterIndex()); };

    // Whole semitones from -12 to 12 make 25 steps.
    EXPECT_EQ (describe ("__juce__sliderosc1Semi"),
               (std::vector<juce::String> { R"({"eventType":"propertiesChanged","name":"Osc 1 Semi","parameterIndex":)"
                                                + index ("osc1Semi")
                                                + R"(,"start":-12,"end":12,"skew":1,"label":"","numSteps":25,"interval":1})",
                                            R"({"eventType":"valueChanged","value":-5})" }));
    // An interval of 0 means a continuous range, for which JUCE reports the largest 32-bit int as
    // the number of steps.
    EXPECT_EQ (describe ("__juce__slidermix1")[0],
               R"({"eventType":"propertiesChanged","name":"Osc 1 Level","parameterIndex":)" + index ("mix1")
                   + R"(,"start":0,"end":1,"skew":1,"label":"","numSteps":2147483647,"interval":0})");
    EXPECT_EQ (describe ("__juce__togglef1On"),
               (std::vector<juce::String> { R"({"eventType":"propertiesChanged","name":"SVF On","parameterIndex":)"
                                                + index ("f1On") + "}",
                                            R"({"eventType":"valueChanged","value":true})" }));
    // The value is normalised and not an index: 0.25 is the second of five choices.
    EXPECT_EQ (describe ("__juce__comboBoxarpMode")[1], R"({"eventType":"valueChanged","value":0.25})");
    const auto choices = json (describe ("__juce__comboBoxarpMode")[0].toRawUTF8()).getProperty ("choices", {});
    ASSERT_TRUE (choices.isArray());
    EXPECT_EQ (choices.size(), Params::arpModeNames.size());
    EXPECT_EQ (choices[0].toString(), Params::arpModeNames[0]);
}

//==============================================================================
// Controls over a small layout of their own, with a browser of their own.
struct SmallLayout
{
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("level", 1), "Level",
                                                            juce::NormalisableRange<float> (-60.0f, 0.0f), -20.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("shape", 1), "Shape",
                                                            juce::NormalisableRange<float> (0.0f, 4.0f, 1.0f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("on", 1), "On", false));
        return l;
    }

    // Declared before the controls, which refer to its tree, so that it is built first and
    // destroyed last.
    orvo::test::LayoutHost host { layout() };
    // "shape" is listed as a combo box, but is no choice parameter.
    PageControls controls { host.tree, { "level", "missing" }, { "on" }, { "shape" } };
};

TEST (PageControls, NothingIsSentWithoutABrowser)
{
    SmallLayout small;
    // "missing" has no parameter and is skipped, which leaves "level", "on" and "shape".
    EXPECT_EQ (small.controls.controls.size(), 3u);
    EXPECT_EQ (small.controls.webView, nullptr);

    auto* level = small.host.tree.getParameter ("level");
    {
        PageControls::Batch batch (small.controls);
        level->setValueNotifyingHost (0.5f);
        // Without a browser a change is not even queued, so closing the batch has nothing to send
        // and no old value waits for a later browser.
        EXPECT_TRUE (small.controls.queue.empty());
    }

    auto browser = std::make_unique<Platform::WebBrowserComponent> (small.controls.buildOptions ({}));
    // Creating a browser from these options is what connects it to the controls; no further call
    // is needed.
    EXPECT_EQ (small.controls.webView, browser.get());
    browser->setVisible (true);
    Platform::WebBrowserTestSink sink (*browser);

    level->setValueNotifyingHost (0.25f);
    ASSERT_EQ (sink.payloadsOf ("params").size(), 1u);
    // A quarter of the way from -60 to 0 is -45. The earlier change to 0.5 does not turn up.
    EXPECT_EQ (text (sink.payloadsOf ("params")[0]), R"({"k":{"level":-45}})");

    sink.sendFromPage ("__juce__comboBoxshape", pageEvent ("requestInitialUpdate"));
    const auto described = sink.payloadsOf ("__juce__comboBoxshape");
    ASSERT_EQ (described.size(), 2u);
    // A combo box over a parameter that is no choice still answers both events, with an empty list
    // of choices.
    EXPECT_EQ (text (described[0].getProperty ("choices", {})), "[]");

    browser.reset();
    EXPECT_EQ (small.controls.webView, nullptr);
    // The controls outlive the browser, so a change after its destruction must find the cleared
    // pointer and send nothing.
    level->setValueNotifyingHost (0.75f);
}

TEST (PageControls, SameValueHoldsForNegativeValues)
{
    SmallLayout small;
    // Controls are stored in the order of the constructor's lists, and the skipped "missing" takes
    // no place, so "on" follows "level" directly.
    auto& level = *small.controls.controls[0];
    auto& on = *small.controls.controls[1];
    ASSERT_EQ (level.name, "level");

    // Sliders: within 1e-5 of the normalised range (60 dB here).
    EXPECT_TRUE (level.sameValue (-20.0f, -20.0005f));
    // 0.001 dB of 60 dB is about 1.7e-5 and over the limit, while the 0.0005 dB above is about
    // 0.8e-5 and under it.
    EXPECT_FALSE (level.sameValue (-20.0f, -20.001f));

    // Toggles and combo boxes: float tolerance scaled by the larger magnitude.
    EXPECT_TRUE (on.sameValue (-1.0f, std::nextafter (-1.0f, 0.0f)));
    EXPECT_TRUE (Platform::approximatelyEqual (-1000.0f, std::nextafter (-1000.0f, -2000.0f)));
    EXPECT_FALSE (Platform::approximatelyEqual (-1.0f, -1.001f));
    // Scaling by magnitude gives no tolerance at zero, so a tiny absolute one applies there: the
    // smallest denormal passes, twice the smallest normal float does not.
    EXPECT_TRUE (Platform::approximatelyEqual (0.0f, std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE (Platform::approximatelyEqual (0.0f, std::numeric_limits<float>::min() * 2.0f));
    EXPECT_FALSE (Platform::approximatelyEqual (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()));
    // The difference of two equal infinities is NaN, so a test on the difference alone would fail
    // here.
    EXPECT_TRUE (Platform::approximatelyEqual (-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()));
}
} // namespace
