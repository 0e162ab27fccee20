/*
 * Calls the editor's "split" function with a word and its arguments and checks the answer. The
 * tests cover when the split takes over the main sound, how its key is limited, how takes sit in
 * the undo history and which macros the split sound uses. Main and split sound are told apart by
 * preset name, so presets 2 and 3 are loaded around the calls. Split state carries over from call
 * to call, so the order inside a test matters.
 */
#include <gtest/gtest.h>

#include "Parameters.h"
#include "editor/EditorRig.h"
#include "support/IsolatedHome.h"

using orvo::test::EditorRig;
using orvo::test::text;

namespace
{
class SplitFunction : public ::testing::Test
{
protected:
    juce::var split (const juce::Array<juce::var>& args) { return rig.call ("split", args).value(); }

    // The index goes through the parameter's own range because hosts set parameters as 0 to 1. On
    // an unknown id the ASSERT leaves only this helper: the failure is recorded and the calling
    // test runs on.
    void setChoice (const juce::String& id, int index)
    {
        auto* p = rig.processor.parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
    }

    // Every slot of the matrix without a source and without a via.
    void clearMatrix()
    {
        for (int n = 1; n <= Params::numModSlots; ++n)
        {
            setChoice (Params::numberedId ("mod", n, "Src"), 0);
            setChoice (Params::numberedId ("mod", n, "Via"), 0);
        }
    }

    // Declared before the rig, so it is built first and destroyed last, and the processor and
    // editor live wholly within it.
    orvo::test::IsolatedHome home;
    EditorRig rig;
};

int sourceIndex (const char* name) { return Params::modSourceNames.indexOf (name); }
int viaIndex (const char* name) { return Params::viaSourceNames.indexOf (name); }
} // namespace

TEST_F (SplitFunction, SettingTheSplitTakesTheSoundOnceAndHoldsTheKey)
{
    // The key is stored even while the split is off. With no sound taken yet, the answer has no
    // macro fields.
    EXPECT_EQ (text (split ({ "set", false, 60 })),
               "{\"on\":false,\"key\":60,\"has\":false,\"name\":\"\",\"paused\":false}");

    rig.call ("presetLoad", { 2 });
    const auto name = rig.processor.presets.currentPresetName();
    const auto on = split ({ "set", true, 60 });
    EXPECT_EQ (text (on["on"]), "true");
    EXPECT_EQ (text (on["key"]), "60");
    EXPECT_EQ (text (on["has"]), "true");
    EXPECT_EQ (on["name"].toString(), name);
    ASSERT_TRUE (on["macros"].isArray());
    EXPECT_EQ (on["macros"].size(), 4);
    EXPECT_TRUE (on["macroNames"].isString());

    // Once there, the split sound stays what it was when the main sound moves on.
    rig.call ("presetLoad", { 3 });
    const auto off = split ({ "set", false, 60 });
    EXPECT_EQ (text (off["on"]), "false");
    EXPECT_EQ (text (off["has"]), "true");
    EXPECT_EQ (off["name"].toString(), name);
    EXPECT_EQ (split ({ "set", true, 61 })["name"].toString(), name);

    // Keys are held to 1 to 127, so 200 becomes 127 and -5 becomes 1.
    EXPECT_EQ (text (split ({ "set", true, 200 })["key"]), "127");
    EXPECT_EQ (text (split ({ "set", true, -5 })["key"]), "1");

    const auto paused = split ({ juce::var ("pause"), true });
    EXPECT_EQ (text (paused["paused"]), "true");
    EXPECT_TRUE (rig.processor.splitPaused.load());

    // Unknown words, or none, only answer.
    const auto state = text (paused);
    EXPECT_EQ (text (split ({ "bogus", false, 30 })), state);
    EXPECT_EQ (text (split ({})), state);
}

TEST_F (SplitFunction, EachTakeIsItsOwnUndoStep)
{
    auto& presets = rig.processor.presets;
    rig.call ("presetLoad", { 2 });
    // Closes the undo step of the preset load, so that the take after it stands as a step of its
    // own.
    rig.processor.history.commit();
    const auto first = presets.currentPresetName();
    split ({ "take" });
    EXPECT_EQ (rig.processor.splitState()["name"].toString(), first);

    rig.call ("presetLoad", { 3 });
    const auto second = presets.currentPresetName();
    ASSERT_NE (first, second);
    split ({ "take" });
    EXPECT_EQ (rig.processor.splitState()["name"].toString(), second);

    // Back to the first split sound, with the second main sound.
    rig.call ("history", { "undo" });
    EXPECT_EQ (rig.processor.splitState()["name"].toString(), first);
    EXPECT_EQ (presets.currentPresetName(), second);

    // The second undo takes back the load of preset 3, which lay between the two takes. The redos
    // below replay that load and then the second take.
    rig.call ("history", { "undo" });
    EXPECT_EQ (presets.currentPresetName(), first);

    rig.call ("history", { "redo" });
    rig.call ("history", { "redo" });
    EXPECT_EQ (rig.processor.splitState()["name"].toString(), second);
}

TEST_F (SplitFunction, MacroUseCountsSourcesAndViasOfSlotsWithASource)
{
    clearMatrix();
    // Slots 3 and 9 are the ones that count: Macro 2 as a source, and Macro 3 as the via of a slot
    // that has LFO 1. They give the second and third flag below.
    setChoice ("mod3Src", sourceIndex ("Macro 2"));
    // A via without a source drives nothing.
    setChoice ("mod5Via", viaIndex ("Macro 1"));
    setChoice ("mod9Src", sourceIndex ("LFO 1"));
    setChoice ("mod9Via", viaIndex ("Macro 3"));
    // Macros past the fourth are not shown.
    setChoice ("mod11Src", sourceIndex ("Macro 6"));
    rig.processor.presets.setMacroNames ("Tone|Air|Grit|Room||||");

    const auto state = split ({ "take" });
    EXPECT_EQ (text (state["macros"]), "[false,true,true,false]");
    EXPECT_EQ (state["macroNames"].toString(), "Tone|Air|Grit|Room||||");

    // The answer reads the split sound, not the main one.
    clearMatrix();
    // Setting the split again keeps the flags taken earlier; the "take" on the next line is what
    // reads the cleared matrix.
    EXPECT_EQ (text (split ({ "set", true, 48 })["macros"]), "[false,true,true,false]");
    EXPECT_EQ (text (split ({ "take" })["macros"]), "[false,false,false,false]");
}
