/*
 * Checks when a push-to-talk press starts, ends or cancels a capture, and how the voice
 * preferences treat missing or malformed values. VoiceInput asks and acts through callbacks that
 * the tests replace with constants and counters, so no microphone is opened; presses reach it
 * either as key events sent to a window or straight through handle(). The preference test swaps in
 * a throwaway store for the process-wide UserDefaults and has to undo that.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWindow>

#include "Support/UserDefaults.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/VoiceInput.h"
#include "VoiceTestSupport.h"

namespace kestrune {
namespace {

// sendEvent delivers before it returns, so counters and state can be checked on the next line
// without pumping. QWindow's own key handlers ignore the event, so true means that something else
// took it.
bool key(QWindow& window, QEvent::Type type, int code, Qt::KeyboardModifiers mods, bool repeat = false) {
    QKeyEvent event(type, code, mods, code == Qt::Key_Space ? " " : QString(), repeat);
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
}

// The key monitor: Ctrl+Alt+Space held is one press, its release one release; Escape cancels only
// while the microphone is in use; other keys pass.
TEST(PushToTalkKeys, CtrlAltSpaceHoldsAndReleases) {
    testing::voiceApp();
    QWindow window;
    VoiceInput input;
    int began = 0, ended = 0;
    input.readyGate = [] { return true; };
    input.callIsLive = [] { return false; };
    input.beginCapture = [&] { ++began; };
    input.endCapture = [&] { ++ended; };
    input.installKeyMonitor();
    input.installKeyMonitor();  // one monitor, not two
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

    key(window, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);  // no press: passes
    EXPECT_EQ(ended, 0);
    key(window, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);  // idle: passes
    // Alt+Space is the desktop's window menu: it passes.
    EXPECT_FALSE(key(window, QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier));
    EXPECT_EQ(began, 0);
    key(window, QEvent::KeyPress, Qt::Key_Space, ctrlAlt);
    key(window, QEvent::KeyPress, Qt::Key_Space, ctrlAlt, true);  // auto-repeat
    key(window, QEvent::KeyPress, Qt::Key_Space, ctrlAlt);        // already held
    EXPECT_EQ(began, 1);
    EXPECT_EQ(input.micState(), VoiceInput::MicState::listening);
    key(window, QEvent::KeyRelease, Qt::Key_Space, ctrlAlt);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(input.micState(), VoiceInput::MicState::finalizing);
    // The replaced endCapture only counts, so nothing moves the state on from finalizing. That
    // still counts as using the microphone, and Escape brings it to idle.
    key(window, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(input.micState(), VoiceInput::MicState::idle);

    key(window, QEvent::KeyPress, Qt::Key_Space, ctrlAlt);
    input.removeKeyMonitor();  // while held: cancelled
    EXPECT_EQ(input.micState(), VoiceInput::MicState::idle);
    key(window, QEvent::KeyPress, Qt::Key_Space, ctrlAlt);  // no monitor any more
    // The two are the first press and the one held when the monitor was removed; the press after
    // the removal adds none.
    EXPECT_EQ(began, 2);
}

TEST(PushToTalkKeys, APressDuringACallOrUnreadyModelDoesNothing) {
    testing::voiceApp();
    VoiceInput input;
    int began = 0, stops = 0;
    input.beginCapture = [&] { ++began; };
    input.actions.stopSpeech = [&] { ++stops; };
    input.callIsLive = [] { return true; };
    input.readyGate = [] { return true; };
    // During a call the press is dropped silently: no capture, no stopping of speech and no error.
    // An unready model, further down, also starts nothing but does leave an error to show.
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    EXPECT_EQ(began + stops, 0);
    EXPECT_FALSE(input.lastError());
    input.callIsLive = [] { return false; };
    input.readyGate = [] { return false; };
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    EXPECT_EQ(input.lastError(), std::optional<std::string>(VoiceInput::notReadyError));
    EXPECT_EQ(began + stops, 0);
    input.readyGate = [] { return true; };
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    EXPECT_FALSE(input.lastError());  // cleared by the next accepted press
    EXPECT_EQ(began, 1);
}

TEST(VoicePreferences, DefaultsAndVoiceOrder) {
    auto defaults = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults);
    EXPECT_TRUE(AssistantVoicePrefs::realtimeSilenceHangup());
    // A value of the wrong type is treated as missing, so the default of true holds; only a real
    // Boolean changes it. The rate "fast" below is likewise no rate.
    defaults->setString("Kestrune.realtimeSilenceHangup", "no");  // not a Boolean
    EXPECT_TRUE(AssistantVoicePrefs::realtimeSilenceHangup());
    defaults->setBool("Kestrune.realtimeSilenceHangup", false);
    EXPECT_FALSE(AssistantVoicePrefs::realtimeSilenceHangup());
    defaults->setString("Kestrune.announceScope", "all");
    EXPECT_FALSE(AssistantVoicePrefs::announceSelectedOnly());
    defaults->setString("Kestrune.speechRate", "fast");
    EXPECT_FALSE(AssistantVoicePrefs::speechRate());
    defaults->setString("Kestrune.speechVoiceID", "no-such-voice");
    auto voice = AssistantVoicePrefs::resolvedVoice();
    ASSERT_TRUE(voice);  // the best voice of the language instead
    // The override is process-wide, so it is lifted here; the ordering below works on the list it
    // is given.
    UserDefaults::overrideStandard(nullptr);

    auto ordered = AssistantVoicePrefs::voicesFor(
        "de", {{"a", "Zeta", "de", 0}, {"b", "Anna", "en-gb", 2}, {"c", "Berta", "de-ch", 0}, {"d", "Otto", "de", 1}});
    std::vector<std::string> ids;
    for (const auto& v : ordered) ids.push_back(v.identifier);
    // The English voice is dropped, while de-ch counts as German. Otto leads with the highest last
    // number, 1. Berta and Zeta tie at 0 and Berta comes first, although Zeta stands earlier in
    // the list and matches "de" exactly.
    EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "a"}));
}

}  // namespace
}  // namespace kestrune
