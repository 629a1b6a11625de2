/*
 * Prints a report on the audio devices, the system defaults, the stored preferences and what
 * happens when a stream is opened on a chosen device. run() takes its lists from givenDevices() or
 * else from the machine; given lists come without a backend, so the report then ends after naming
 * the targets. With a backend, input and output are each tried in two orders, first with the
 * default device opened beforehand and then without, so that the results can be compared. A stream
 * that does not start is a line in the report and leaves the return value at 0; having neither a
 * backend nor given lists returns 1.
 */
#include "SelfTests/AudioDeviceSelfTest.h"

#include <QBuffer>
#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MediaBackend.h"
#include "Support/UserDefaults.h"
#include "Voice/MicDevices.h"
#include "Voice/OutputDevices.h"

namespace kestrune::AudioDeviceSelfTest {

namespace {

using Device = AudioDeviceEntry;

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// Cuts first and pads after, so the unsigned subtraction cannot wrap below zero. The width counts
// bytes: fit("42", 6) gives 42 and four spaces.
std::string fit(std::string text, size_t width) {
    if (text.size() > width) text.resize(width);
    return text + std::string(width - text.size(), ' ');
}

void list(const std::vector<Device>& devices) {
    if (devices.empty()) line("  (none)");
    for (const auto& d : devices) line("  " + fit(std::to_string(d.id), 6) + " " + fit(d.uid, 46) + " " + d.name);
    line("");
}

// Gives the numbers a fixed wording in the report; a value outside the listed ones falls through
// to the end and is printed as its own number.
std::string decode(media::StreamError error) {
    switch (error) {
    case media::StreamError::none: return "0 (NoError)";
    case media::StreamError::open: return "1 (OpenError)";
    case media::StreamError::io: return "2 (IOError)";
    case media::StreamError::underrun: return "3 (UnderrunError)";
    case media::StreamError::fatal: return "4 (FatalError)";
    }
    return std::to_string(int(error)) + " (unrecognised)";
}

// Turns the backend's device into the id used by the lists and looks it up there, inputs before
// outputs. A device in neither list is still reported by its number, and a null device is caught
// before an id is made from it.
std::string describe(const media::Device& device, const std::vector<Device>& inputs, const std::vector<Device>& outputs) {
    if (device.isNull()) return "no device";
    const uint32_t id = AudioDevices::idOf(device.id);
    for (const auto* set : {&inputs, &outputs})
        for (const auto& d : *set)
            if (d.id == id) return std::to_string(d.id) + " / " + d.uid + " / " + d.name;
    return std::to_string(id) + " / (not in the enumerated list)";
}

// Returns the uid and a text on where it came from. An unset key and a stored empty string are
// treated alike, and both come back as an empty uid.
std::pair<std::string, std::string> storedUID(const char* key) {
    auto value = UserDefaults::standard().string(key).value_or("");
    if (!value.empty()) return {value, "UserDefaults.standard"};
    return {"", "unset in UserDefaults.standard and in dev.tulvar.Kestrune"};
}

// Tells three cases apart: no preference, one that matches a listed device, and one whose device
// is not in the list now. The comparison is by uid, while the id is merely printed.
void printPref(const std::string& label, const std::string& uid, const std::vector<Device>& known) {
    if (uid.empty()) {
        line("  " + label + " = \"\" -> system default");
        return;
    }
    for (const auto& d : known)
        if (d.uid == uid) {
            line("  " + label + " = \"" + uid + "\" -> RESOLVES to " + std::to_string(d.id) + " / " + d.name);
            return;
        }
    line("  " + label + " = \"" + uid + "\" -> STALE (stored but no live device has this UID)");
}

// Picks the device to try: the stored one if present, else the first that is not the default, else
// the first of all. With devices A (id 1) and B (id 2) and default 1, an empty preference gives B,
// while a stored A gives A although it is the default already.
std::optional<Device> pinTarget(const std::string& pref, const std::vector<Device>& devices,
                                std::optional<uint32_t> systemDefault) {
    // A stored uid that matches no device falls through to the choice below, just like an empty
    // one.
    if (!pref.empty())
        for (const auto& d : devices)
            if (d.uid == pref) return d;
    // When the default is not known the condition holds at once, so the first device is taken.
    for (const auto& d : devices)
        if (!systemDefault || d.id != *systemDefault) return d;
    // Reached when every listed device has the default's id, as with a single device; an empty
    // list gives no target.
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

// Goes back from a list entry to the backend's own device by comparing uids. A device that has
// gone since the list was made comes back null, which runPin() handles.
media::Device find(const std::vector<media::Device>& all, const Device& d) {
    for (const auto& a : all)
        if (a.id.toStdString() == d.uid) return a;
    return {};
}

// One side: open a stream on the target device (the only way to pin a device on this
// platform) and read back where it runs.
void runPin(media::Backend& backend, bool bringUpFirst, const std::string& tag, const std::optional<Device>& target,
            bool input, const std::vector<Device>& inputs, const std::vector<Device>& outputs) {
    // Read before any stream is opened, so the report shows the default as it was when this
    // attempt began.
    const media::Device systemDefault = input ? backend.defaultInput() : backend.defaultOutput();
    line("[" + tag + "] asked for: " +
         (target ? std::to_string(target->id) + " / " + target->uid + " / " + target->name
                 : std::string("(nothing — pin skipped by the real code path)")));
    line("[" + tag + "] bound BEFORE any pin: " + describe(systemDefault, inputs, outputs));
    line("[" + tag + "] state at pin time: " +
         std::string(bringUpFirst ? "stream opened on the default first, then re-opened on the target"
                                  : "nothing opened before the pin (RUN B ordering)"));
    if (!target) {
        line("[" + tag + "] open on target  -> not attempted (no target device)");
        line("");
        return;
    }
    const media::Device device = find(input ? backend.inputs() : backend.outputs(), *target);
    // These starting values already describe a failure. If the device is gone or no stream can be
    // made, they stay as they are, and the report shows an open error without a branch of its own.
    media::StreamError error = media::StreamError::open;
    media::StreamState state = media::StreamState::stopped;
    if (!device.isNull()) {
        const media::Format format = backend.preferredFormat(device, input);
        if (input) {
            if (bringUpFirst && !systemDefault.isNull())
                if (auto first = media::openInput(systemDefault, backend.preferredFormat(systemDefault, true))) {
                    // The stream on the default is started, stopped and destroyed before the
                    // target is opened, so the two never run at once.
                    first->start();
                    first->stop();
                }
            if (auto source = media::openInput(device, format)) {
                source->start();
                // Lets events that are already queued be handled between the start and the reading
                // of error and state. Both are read before stop(), which would otherwise change
                // the state.
                QCoreApplication::processEvents();
                error = source->error();
                state = source->state();
                source->stop();
            }
        } else {
            // The bytes and the buffer are declared outside the stream's block, because the buffer
            // points at the bytes and the stream reads from the buffer; both must outlive it.
            QByteArray silence(qsizetype(format.bytesForDuration(50000)), '\0');
            QBuffer buffer(&silence);
            buffer.open(QIODevice::ReadOnly);
            if (auto sink = media::openOutput(device, format)) {
                sink->start(&buffer);
                QCoreApplication::processEvents();
                error = sink->error();
                state = sink->state();
                sink->stop();
            }
        }
    }
    line("[" + tag + "] open on target  -> " + decode(error));
    line("[" + tag + "] bound AFTER  the pin: " + (device.isNull() ? std::string("(device gone)") : describe(device, inputs, outputs)));
    // Both conditions are needed: a stream can report no error and yet be stopped, which does not
    // count as taken.
    if (error == media::StreamError::none && state != media::StreamState::stopped) line("[" + tag + "] VERDICT: pin TOOK");
    else line("[" + tag + "] VERDICT: pin DID NOT TAKE (the stream did not start on " + std::to_string(target->id) + ")");
    line("");
}

}  // namespace

// Returns a reference so that a caller can assign its own source. The static is created on first
// use, and while it is empty the report is about the machine.
std::function<std::optional<DeviceLists>()>& givenDevices() {
    static std::function<std::optional<DeviceLists>()> given;
    return given;
}

int32_t run() {
    // Tests for an empty function first, since calling one throws. The list is fetched once, so
    // the whole report works on the same data.
    const std::optional<DeviceLists> given = givenDevices() ? givenDevices()() : std::nullopt;
    // The backend is not asked for when lists are given, so such a report needs no audio system.
    media::Backend* backend = given ? nullptr : media::backend();
    if (!backend && !given) {
        line("=== Kestrune audio device diagnostic ===");
        line(media::error());
        std::fflush(stdout);
        return 1;
    }
    const auto inputs = given ? given->inputs : MicDevices::inputDevices();
    const auto outputs = given ? given->outputs : OutputDevices::outputDevices();
    line("=== Kestrune audio device diagnostic ===");
    line("");
    line("--- 1. INPUT DEVICES ---");
    list(inputs);
    line("--- 1. OUTPUT DEVICES ---");
    list(outputs);
    line("--- 2. SYSTEM DEFAULTS ---");
    auto idOr = [](const media::Device& d) -> std::optional<uint32_t> {
        if (d.isNull()) return std::nullopt;
        return AudioDevices::idOf(d.id);
    };
    // Without a backend these stay null and are not looked at, because the ids then come from the
    // given lists.
    const media::Device defIn = backend ? backend->defaultInput() : media::Device{},
                        defOut = backend ? backend->defaultOutput() : media::Device{};
    const std::optional<uint32_t> inDefault = given ? given->defaultInput : idOr(defIn),
                                  outDefault = given ? given->defaultOutput : idOr(defOut);
    // The lines below call this just when an id exists. An id missing from both lists is still
    // printed as a number.
    auto describeDefault = [&](std::optional<uint32_t> id) {
        for (const auto* set : {&inputs, &outputs})
            for (const auto& d : *set)
                if (id && d.id == *id) return std::to_string(d.id) + " / " + d.uid + " / " + d.name;
        return std::to_string(id.value_or(0)) + " / (not in the enumerated list)";
    };
    line(!inDefault ? "  default input : query FAILED" : "  default input : " + describeDefault(inDefault));
    line(!outDefault ? "  default output: query FAILED" : "  default output: " + describeDefault(outDefault));
    line("--- 3. STORED PREFERENCES ---");
    const auto mic = storedUID("Kestrune.micDeviceUID");
    const auto out = storedUID("Kestrune.outputDeviceUID");
    line("  (read from: " + mic.second + ")");
    printPref("mic    (Kestrune.micDeviceUID)", mic.first, inputs);
    printPref("output (Kestrune.outputDeviceUID)", out.first, outputs);
    line("--- 4. PIN ATTEMPTS (open + read-back) ---");
    line("Target device = the stored pref if it resolves, else the FIRST enumerated device that is");
    line("not the current system default (so there is something observable to change). If there is");
    line("only one device the pin is a no-op by construction and is reported as such.");
    line("");
    // Chosen once and used for both runs, so RUN A and RUN B differ in their order of opening and
    // not in their device.
    const auto inTarget = pinTarget(mic.first, inputs, inDefault);
    const auto outTarget = pinTarget(out.first, outputs, outDefault);
    if (!backend) {
        // Devices of a list: there is nothing to open them on.
        line("[INPUT ] asked for: " + (inTarget ? inTarget->uid : std::string("(nothing)")));
        line("[OUTPUT] asked for: " + (outTarget ? outTarget->uid : std::string("(nothing)")));
        line("=== end (exit 0 — this is a report, not a pass/fail gate) ===");
        std::fflush(stdout);
        return 0;
    }
    line("--- RUN A: pin AFTER a stream is live (today's ordering) ---");
    line("A stream on the default device is opened first, THEN one on the target.");
    line("");
    runPin(*backend, true, "INPUT ", inTarget, true, inputs, outputs);
    runPin(*backend, true, "OUTPUT", outTarget, false, inputs, outputs);
    line("");
    line("--- RUN B: pin BEFORE anything is brought up ---");
    line("A fresh stream on the target is the first thing opened. If RUN A and RUN B agree, that is a");
    line("real finding, not a broken experiment.");
    line("");
    // The flag is false here, so runPin() skips the stream on the default and opens the target
    // straight away.
    runPin(*backend, false, "INPUT ", inTarget, true, inputs, outputs);
    runPin(*backend, false, "OUTPUT", outTarget, false, inputs, outputs);
    line("");
    line("=== end (exit 0 — this is a report, not a pass/fail gate) ===");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::AudioDeviceSelfTest
