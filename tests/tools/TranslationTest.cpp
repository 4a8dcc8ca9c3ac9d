// "--lang en": every text the tool can show from the plug-in (findings, tags, the editor's
// messages, the reference's status line, the roles) has an English translation.
#include "DiagnosisReport.hpp"
#include "ToolEditor.hpp"
#include "EditorFrame.hpp"
#include "Translations.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::test
{
namespace
{

using tool::englishOf;

AnalysisSnapshot reliableSnapshot()
{
    AnalysisSnapshot s;
    s.seconds = 12.0f;
    s.rmsDbfs = -20.0f;
    s.samplePeakDbfs = -6.0f;
    s.crestDb = 14.0f;
    s.correlation = 0.8f;
    s.lowShare = 0.3f;
    s.highShare = 0.1f;
    s.sampleRate = 48000.0f;
    s.spectrumFrames = 500;
    s.reliable = true;
    return s;
}

TEST(ToolTranslations, EveryTextTheToolShowsHasEnglish)
{
    // Snapshots that raise every rule of the diagnosis between them, and the editor's texts
    // along the way (its first message, the suggest and apply messages).
    AnalysisSnapshot everything = reliableSnapshot();
    everything.lowShare = 0.8f;
    everything.resonanceHz = 2500.0f;
    everything.resonanceDb = 12.0f;
    everything.correlation = -0.5f;
    everything.balanceDb = 5.0f;
    everything.samplePeakDbfs = 0.0f;
    everything.crestDb = 3.0f;
    everything.highShare = 0.4f;
    AnalysisSnapshot unreliable = reliableSnapshot();
    unreliable.reliable = false;

    std::set<std::string> shown;
    const std::array<float, kParameterCount> values = defaultParameterValues();
    struct Case
    {
        AnalysisSnapshot snapshot;
        int role;
    };
    for (const Case& c : {Case{everything, 1}, Case{everything, 2}, Case{unreliable, 0},
                          Case{reliableSnapshot(), 0}})
    {
        std::array<float, kParameterCount> parameters = values;
        parameters[kParamRole] = float(c.role);
        tool::ToolEditor editor(c.snapshot, parameters);
        shown.insert(editor.state().message);
        editor.workflow().suggestFixes();
        shown.insert(editor.state().message);
        for (uint32_t row = 0; row < editor.state().diagnosis.count; ++row)
        {
            const Finding& f = editor.state().diagnosis.findings[row];
            shown.insert(f.title);
            shown.insert(f.text);
            shown.insert(findingTag(f));
        }
        editor.workflow().applySelected();
        shown.insert(editor.state().message);
    }
    // The two snapshots with evidence raise all nine areas but the two without evidence.
    EXPECT_GE(shown.size(), 20u);

    EditorState state;
    state.liveSnapshot = reliableSnapshot();
    for (const ReferenceStatus status : {kReferenceNone, kReferencePending, kReferenceReady,
                                         kReferenceInsufficient, kReferenceFailed})
        for (const float rate : {48000.0f, 44100.0f})
        {
            state.referenceStatus = status;
            state.referenceSnapshot.sampleRate = rate;
            shown.insert(referenceStatusText(state));
        }
    for (const char* role : kProgramNames)
        shown.insert(role);

    for (const std::string& text : shown)
        EXPECT_NE(englishOf(text.c_str()), nullptr) << "no English for \"" << text << "\"";
    EXPECT_EQ(englishOf("a text of no one"), nullptr);
    EXPECT_EQ(tool::inLanguage("a text of no one", tool::Language::English), "a text of no one");
    EXPECT_EQ(tool::inLanguage("PICOS", tool::Language::Plugin), "PICOS");
    EXPECT_EQ(tool::inLanguage("PICOS", tool::Language::English), "PEAKS");
}

} // namespace
} // namespace velmora::test
