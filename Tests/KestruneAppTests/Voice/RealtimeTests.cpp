/*
 * Tests realtime voice calls from the choice of provider to the sound on the wire, along with
 * cloud speech and the model list, which use the same endpoints and keys. Calls run either over a
 * WebSocket to a loopback server or over FakeTransport, where the test hands in the server's
 * events itself; in both, the messages sent and the text given to Conversation are recorded and
 * checked in order. Settings, keys and endpoints are process-wide, so the RealtimeTest fixture
 * replaces them before a test and restores them after it. Tests skip at the point where they need
 * a stored key and no keyring answers. The audio tests at the end feed samples in directly and
 * open no device.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cmath>
#include <random>

#include "Platform/MediaBackend.h"
#include "Platform/SecretStore.h"
#include "Support/Base64.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Support/UUID.h"
#include "Voice/CloudTTSSpeech.h"
#include "Voice/KeychainStore.h"
#include "Voice/RealtimeAudioEngine.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RealtimeTransport.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/AVSpeechOutput.h"
#include "VoiceTestSupport.h"

namespace kestrune {
namespace {

using Role = AssistantMessage::Role;

// Records what a call writes to the conversation. Updates keep their id, so a test can tell one
// message growing from several being added.
struct Conversation : VoiceCallConversation {
    std::vector<std::pair<Role, std::string>> appended;
    std::vector<std::pair<std::string, std::string>> updates;
    std::string workspaceName() const override { return "callspace"; }
    void appendExternalMessage(Role role, const std::string& text) override { appended.emplace_back(role, text); }
    void updateOrAppendExternalMessage(const std::string& id, Role, const std::string& text) override {
        updates.emplace_back(id, text);
    }
};

// Has no connection behind it: connect() does nothing, and the test plays the server by calling
// onEvent, which the call handles before it returns.
struct FakeTransport : RealtimeTransport {
    std::vector<std::string> sent;
    bool closed = false;
    void connect(const QUrl&, const std::map<std::string, std::string>&) override {}
    void send(const std::string& t) override { sent.push_back(t); }
    void close() override { closed = true; }
};

// Gives each test an empty settings store and a keychain service with a fresh UUID in its name, so
// the user's own keys are not touched and two runs at once do not share any.
class RealtimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::voiceApp();
        defaults = UserDefaults::throwaway();
        UserDefaults::overrideStandard(defaults);
        KeychainStore::useScratchService("dev.tulvar.Kestrune.tests-" + uuid::make());
    }
    void TearDown() override {
        // The keys are cleared while the scratch service is still selected; after the switch
        // below, these calls would reach a different service.
        KeychainStore::set("", "realtime-api-key-grok");
        KeychainStore::set("", "realtime-api-key-openai");
        KeychainStore::useScratchService("");
        UserDefaults::overrideStandard(nullptr);
        // Several tests point these at a loopback port that closes with the test, so both go back
        // to the public endpoints.
        RealtimeProvider::overrideEndpoint("grok", QUrl("wss://api.x.ai/v1/realtime"));
        RealtimeProvider::overrideEndpoint("openai", QUrl("wss://api.openai.com/v1/realtime"));
    }
    // Stores a key; false when no keyring answers here.
    bool storeKey(const std::string& provider) {
        // The key is read back because that is what shows whether a keyring works here. Callers
        // skip on false.
        KeychainStore::set("sk-test-key", "realtime-api-key-" + provider);
        return KeychainStore::get("realtime-api-key-" + provider) == std::optional<std::string>("sk-test-key");
    }
    std::shared_ptr<UserDefaults> defaults;
};

TEST_F(RealtimeTest, ProviderSelectionModelAndDialect) {
    // There is no current provider until a known one is selected and its key is stored; the
    // unknown name below, and the known one without its key at the end, both give none.
    EXPECT_FALSE(RealtimeProvider::current());
    defaults->setString("Kestrune.realtimeProvider", "nope");
    EXPECT_FALSE(RealtimeProvider::current());
    defaults->setString("Kestrune.realtimeModel.grok", "");
    // The blank setting above does not count as a choice, so the built-in model is used. The same
    // goes for the flavor below: "BETA" in capitals is not recognised and leaves ga.
    EXPECT_EQ(RealtimeProvider::grok().model(), "grok-4-voice");
    defaults->setString("Kestrune.realtimeFlavor.openai", "BETA");
    EXPECT_EQ(RealtimeProvider::openai().flavor(), RealtimeFlavor::ga);
    // The address is derived from the realtime endpoint: wss becomes https and the last part of
    // the path, realtime, becomes models.
    const QUrl models = RealtimeProvider::openai().modelsURL();
    EXPECT_EQ(models.scheme(), "https");
    EXPECT_EQ(models.host(), "api.openai.com");
    EXPECT_EQ(models.path(), "/v1/models");
    EXPECT_EQ(vendorError(R"({"error":{"message":"bad key"}})"), "bad key");
    EXPECT_EQ(vendorError("<html>"), "unexpected response");
    defaults->setString("Kestrune.realtimeProvider", "openai");
    // What needs no key is checked above this line, so that much is tested even without a keyring.
    if (!storeKey("openai")) GTEST_SKIP() << "no keyring";
    EXPECT_EQ(RealtimeProvider::current()->id, "openai");
    KeychainStore::set("", "realtime-api-key-openai");
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-openai"));
    EXPECT_FALSE(RealtimeProvider::current());
}

TEST_F(RealtimeTest, ToolRequestsAreJSONValuesOfCatalogToolsOnly) {
    // The pane id contains a quotation mark. It has to come out of the parsed request unchanged,
    // which shows that it was escaped again and not pasted in as text.
    auto line = RealtimeVoiceCall::toolRequestLine("kestrune_status", R"({"paneID":"p\"1"})");
    ASSERT_TRUE(line.has_value());
    auto parsed = parseJSON(*line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["method"], "paneStatus");
    EXPECT_EQ((*parsed)["params"]["paneID"], "p\"1");
    EXPECT_TRUE(RealtimeVoiceCall::toolRequestLine("kestrune_status", "").has_value());
    auto unknown = RealtimeVoiceCall::toolRequestLine("paneStatus", "{}");  // a method name is no tool name
    ASSERT_FALSE(unknown.has_value());
    // -32601 is JSON-RPC's code for a method that was not found.
    EXPECT_NE(unknown.error().find("-32601"), std::string::npos);
    // Arguments that would splice into the request are refused, not inserted.
    EXPECT_FALSE(RealtimeVoiceCall::toolRequestLine("kestrune_status", R"({"a":1},"method":"x")").has_value());
}

// A whole call against a loopback server that speaks the realtime events over a WebSocket.
TEST_F(RealtimeTest, CallOverALoopbackWebSocket) {
    QWebSocketServer server("realtime", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The system picks the port in listen(), so the endpoint can only be set now, and it must be
    // set before call.start() connects.
    RealtimeProvider::overrideEndpoint(
        "grok", QUrl(QString("ws://127.0.0.1:%1/v1/realtime").arg(server.serverPort())));
    defaults->setString("Kestrune.realtimeProvider", "grok");
    // Nobody speaks in this test, so hanging up on silence is turned off.
    defaults->setBool("Kestrune.realtimeSilenceHangup", false);
    if (!storeKey("grok")) GTEST_SKIP() << "no keyring";

    QWebSocket* peer = nullptr;
    QString authorization, query;
    std::vector<std::string> received;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        // The socket is a child of the server and is deleted with it, so peer must not be used
        // after that.
        peer = server.nextPendingConnection();
        authorization = peer->request().rawHeader("Authorization");
        query = peer->requestUrl().query();
        QObject::connect(peer, &QWebSocket::textMessageReceived,
                         [&](const QString& m) { received.push_back(m.toStdString()); });
        // The call stays in connecting until this event arrives; then it becomes active and sends
        // its session.update, the first message received below.
        peer->sendTextMessage(R"({"type":"session.created","session":{}})");
    });

    RealtimeVoiceCall call;
    std::vector<std::string> requests;
    // With the audio hooks replaced, the call runs without a microphone or speaker.
    call.beginAudio = [](auto) {};
    call.endAudio = [] {};
    call.playback = [](const std::string&) {};
    call.flushPlayback = [] {};
    call.speakWarning = [](const std::string&) {};
    call.dispatchRPC = [&](const std::string& line, RealtimeVoiceCall::Reply reply) {
        requests.push_back(line);
        // The reply is given from inside the dispatch, so the call has to cope with an answer that
        // comes before dispatchRPC returns.
        reply(R"({"jsonrpc":"2.0","id":1,"result":{"status":"idle"}})");
    };
    auto conversation = std::make_shared<Conversation>();
    call.start(conversation, "- p1 | build | claude | running | tab: main (selected)");
    EXPECT_EQ(describe(call.state()), "connecting");
    ASSERT_TRUE(testing::pump([&] { return !received.empty(); }));
    EXPECT_EQ(describe(call.state()), "active(listening)");
    EXPECT_EQ(authorization, "Bearer sk-test-key");
    EXPECT_EQ(query, "model=grok-4-voice");
    EXPECT_NE(received[0].find("session.update"), std::string::npos);
    EXPECT_NE(received[0].find("VOICE call"), std::string::npos);

    peer->sendTextMessage(R"({"type":"response.function_call_arguments.done","call_id":"c1","name":"kestrune_status","arguments":"{\"paneID\":\"p1\"}"})");
    // received[0] is the session.update. Each tool call then adds two messages, its output and a
    // response.create that asks the model to go on, so the first call fills 1 and 2, and the
    // refused one 3 and 4.
    ASSERT_TRUE(testing::pump([&] { return received.size() >= 3; }));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(R"("method":"paneStatus")"), std::string::npos);
    EXPECT_NE(received[1].find("function_call_output"), std::string::npos);
    EXPECT_NE(received[1].find("idle"), std::string::npos);
    EXPECT_NE(received[2].find("response.create"), std::string::npos);

    peer->sendTextMessage(R"({"type":"response.function_call_arguments.done","call_id":"c2","name":"rm_everything","arguments":"{}"})");
    ASSERT_TRUE(testing::pump([&] { return received.size() >= 5; }));
    EXPECT_EQ(requests.size(), 1u);  // never reached the action layer
    EXPECT_NE(received[3].find("unknown tool"), std::string::npos);

    peer->sendTextMessage(R"({"type":"response.output_audio_transcript.delta","delta":"Hello"})");
    peer->sendTextMessage(R"({"type":"response.output_audio_transcript.delta","delta":" there"})");
    ASSERT_TRUE(testing::pump([&] { return conversation->updates.size() == 2; }));
    EXPECT_EQ(conversation->updates[1].second, "Hello there");
    // Both pieces update one message under one id, and each update carries the whole text so far:
    // "Hello", then "Hello there".
    EXPECT_EQ(conversation->updates[0].first, conversation->updates[1].first);

    peer->close();  // the server drops the call
    ASSERT_TRUE(testing::pump([&] { return describe(call.state()) == "idle"; }));
    ASSERT_FALSE(conversation->appended.empty());
    EXPECT_EQ(conversation->appended.back(), std::make_pair(Role::error, std::string("Call ended: connection lost")));
    EXPECT_EQ(call.callSeconds(), 0);
}

TEST_F(RealtimeTest, SendFailureDuringACallEndsIt) {
    defaults->setString("Kestrune.realtimeProvider", "grok");
    if (!storeKey("grok")) GTEST_SKIP() << "no keyring";
    auto transport = std::make_shared<FakeTransport>();
    RealtimeVoiceCall call;
    // The test keeps its own pointer to the transport the call uses, so it can hand in events and
    // read what was sent.
    call.makeTransport = [&] { return transport; };
    call.beginAudio = [](auto) {};
    int stops = 0;
    call.endAudio = [&] { ++stops; };
    auto conversation = std::make_shared<Conversation>();
    call.start(conversation, "");
    transport->onEvent({TransportEvent::Kind::text, R"({"type":"session.created"})"});
    ASSERT_EQ(describe(call.state()), "active(listening)");
    // The conversation gets the same words as when the server drops the call; the transport's own
    // text does not appear in them.
    transport->onEvent({TransportEvent::Kind::failed, "send failed: broken pipe"});
    EXPECT_EQ(describe(call.state()), "idle");
    EXPECT_FALSE(call.hasSession());
    // At least once, not exactly once: the audio may be told to stop again while the call is torn
    // down.
    EXPECT_GE(stops, 1);
    ASSERT_FALSE(conversation->appended.empty());
    EXPECT_EQ(conversation->appended.back(), std::make_pair(Role::error, std::string("Call ended: connection lost")));
}

// Without a replacement, tool calls run in the application's own action layer.
TEST_F(RealtimeTest, ToolCallsReachTheActionLayer) {
    defaults->setString("Kestrune.realtimeProvider", "grok");
    if (!storeKey("grok")) GTEST_SKIP() << "no keyring";
    auto transport = std::make_shared<FakeTransport>();
    RealtimeVoiceCall call;
    call.makeTransport = [&] { return transport; };
    call.beginAudio = [](auto) {};
    call.endAudio = [] {};
    auto conversation = std::make_shared<Conversation>();
    // dispatchRPC is left as it was, so the request goes to the real action layer. Its answer may
    // need the event loop, hence the pump below.
    call.start(conversation, "");
    transport->onEvent({TransportEvent::Kind::text, R"({"type":"session.created"})"});
    transport->onEvent({TransportEvent::Kind::text,
                        R"({"type":"response.function_call_arguments.done","call_id":"c9","name":"kestrune_status","arguments":"{\"paneID\":\"nope\"}"})"});
    ASSERT_TRUE(testing::pump([&] { return transport->sent.size() >= 3; }));
    const std::string& output = transport->sent[1];
    EXPECT_NE(output.find("function_call_output"), std::string::npos);
    EXPECT_NE(output.find("c9"), std::string::npos);
    EXPECT_NE(output.find("error"), std::string::npos) << output;  // no such pane: the model hears why
    // The model has been asked to go on and has not answered, so the call is still working.
    EXPECT_EQ(describe(call.state()), "active(working)");
    // Ends the call while the transport and the conversation it uses are still there.
    call.pump(VoiceCallSession::Event::of(VoiceCallSession::Event::Kind::hangUp));
}

TEST_F(RealtimeTest, ConnectionTestAnswersOnce) {
    QWebSocketServer server("realtime", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RealtimeProvider::overrideEndpoint("openai", QUrl(QString("ws://127.0.0.1:%1/v1/realtime").arg(server.serverPort())));
    std::optional<Result<void, std::string>> answer;
    RealtimeVoiceCall::testConnection(RealtimeProvider::openai(), [&](auto r) { answer = r; });
    // Without a key the answer comes before testConnection returns, so nothing is pumped. It is
    // checked before the keyring is needed.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "No API key stored.");
    if (!storeKey("openai")) GTEST_SKIP() << "no keyring";
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        server.nextPendingConnection()->sendTextMessage(R"({"type":"error","error":{"message":"invalid model"}})");
    });
    // Without the reset, the pump would see the first answer and stop at once.
    answer.reset();
    RealtimeVoiceCall::testConnection(RealtimeProvider::openai(), [&](auto r) { answer = r; });
    ASSERT_TRUE(testing::pump([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error(), "invalid model");
}

TEST(RealtimeAudio, FramesAreExactly100msAndModelAudioConverts) {
    RealtimeAudioEngine engine;
    std::vector<std::string> frames;
    // Setting the sink directly lets the conversion run without starting the engine or opening a
    // device.
    engine.sink = [&](const std::string& f) { frames.push_back(f); };
    // A frame is 2400 samples, so 2399 give nothing yet. They are kept, and 2401 more make 4800,
    // exactly two frames with none left over.
    engine.convertAndEmit(std::vector<float>(2399, 0.25f), 24000, 1);
    EXPECT_TRUE(frames.empty());
    engine.convertAndEmit(std::vector<float>(2401, 0.25f), 24000, 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), 4800u);
    EXPECT_EQ(engine.pendingChunkSize(), 0u);
    frames.clear();
    // The count covers both channels: 9600 samples each at 48 kHz become 4800 mono samples at 24
    // kHz, again two frames.
    engine.convertAndEmit(std::vector<float>(2 * 9600, 0.0f), 48000, 2);  // 200 ms of stereo at 48 kHz
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(RealtimeAudioEngine::floatSamples("\x01").empty());
    // The length is passed because the literal contains zero bytes. Read as little-endian 16-bit
    // samples, 00 80 is -32768 and gives -1.0, 00 40 is 16384 and gives 0.5, and the odd fifth
    // byte is dropped.
    auto s = RealtimeAudioEngine::floatSamples(std::string("\x00\x80\x00\x40\x07", 5));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FLOAT_EQ(s[0], -1.0f);
    EXPECT_FLOAT_EQ(s[1], 0.5f);
    engine.play(std::string(480, '\x10'));  // stopped: dropped
    EXPECT_EQ(engine.queuedPlaybackBytes(), 0u);
}

// Something like a voice: a 3.5 Hz syllable envelope over a pitch and its harmonics, and a breath
// of noise; fixed seeds, so the same samples every run.
std::vector<float> voiceLike(size_t count, unsigned seed, double pitch) {
    std::mt19937 random(seed);
    std::normal_distribution<float> breath(0, 1);
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / RealtimeAudioEngine::wireRate;
        // The sine is moved into the range 0 to 1 and squared, so each syllable has a short peak
        // and a longer quiet stretch.
        const double envelope = std::pow(0.5 + 0.5 * std::sin(2 * M_PI * 3.5 * t), 2);
        double tone = 0;
        // Harmonic h has 1/h of the strength, and adding h to the phase keeps them from all
        // starting together. A pitch of 140 reaches up to 1120 Hz.
        for (int h = 1; h <= 8; ++h) tone += std::sin(2 * M_PI * pitch * h * t + h) / h;
        out[i] = float(0.25 * envelope * tone + 0.01 * envelope * breath(random));
    }
    return out;
}

// The microphone of a call through the cleaning stage, 10 ms at a time, with what the speaker
// played alongside; gives how many dB quieter its last two seconds came out.
double cleanedBy(const std::vector<float>& played, const std::vector<float>& microphone) {
    auto stage = media::openVoiceProcessing(RealtimeAudioEngine::wireRate);
    EXPECT_TRUE(stage) << media::error();
    if (!stage) return 0;
    const size_t frame = stage->frameSamples();
    // 10 ms at 24 kHz.
    EXPECT_EQ(frame, 240u);
    // Only the end is measured, so with six seconds of input the stage has four to adapt. The
    // microphone must hold at least two seconds, or this unsigned subtraction wraps.
    const size_t measuredFrom = microphone.size() - 2 * RealtimeAudioEngine::wireRate;
    double in = 0, out = 0;
    std::vector<float> far(frame), near(frame);
    for (size_t at = 0; at + frame <= microphone.size(); at += frame) {
        // An empty played means the stage is never told of a speaker, which is a different case
        // from a speaker playing silence. Otherwise played must be as long as the microphone, and
        // each piece is handed over before the microphone's piece of the same time.
        if (!played.empty()) {
            std::copy_n(played.begin() + std::ptrdiff_t(at), frame, far.begin());
            stage->played(far.data());
        }
        std::copy_n(microphone.begin() + std::ptrdiff_t(at), frame, near.begin());
        // The frame is cleaned in place, so the energy that went in is taken from the microphone
        // vector further down.
        EXPECT_TRUE(stage->process(near.data()));
        if (at < measuredFrom) continue;
        for (size_t i = 0; i < frame; ++i) {
            in += double(microphone[at + i]) * microphone[at + i];
            out += double(near[i]) * near[i];
        }
    }
    // The result is positive when the output is quieter. A tenth of the amplitude is a hundredth
    // of the energy, which gives 20 dB. The tiny floor avoids a division by zero when the output
    // is completely silent.
    return 10 * std::log10(in / std::max(out, 1e-15));
}

TEST(RealtimeAudio, TheMicrophoneLosesTheModelsEchoAndSteadyNoiseButNotTheUsersVoice) {
    testing::voiceApp();
    const size_t six = 6 * RealtimeAudioEngine::wireRate;
    const std::vector<float> model = voiceLike(six, 1, 140);
    // The speaker's sound back in the microphone 60 ms later, at 40 %.
    std::vector<float> echo(six, 0.0f);
    // 24000 * 60 / 1000 is 1440 samples; the echo is silent until then.
    const size_t delay = RealtimeAudioEngine::wireRate * 60 / 1000;
    for (size_t i = delay; i < six; ++i) echo[i] = 0.4f * model[i - delay];
    std::mt19937 random(7);
    std::normal_distribution<float> hiss(0, 0.02f);
    std::vector<float> noise(six);
    for (float& sample : noise) sample = hiss(random);
    const std::vector<float> user = voiceLike(six, 3, 210);
    const std::vector<float> none, silence(six, 0.0f);

    // The two vectors are references, so those above must outlive the cases. Noise has to come out
    // at least 10 dB quieter and echo 20, while the user's voice may lose at most 3. A bound of
    // 1e9 either way means no limit.
    struct Case {
        const char* what;
        const std::vector<float>& played;
        const std::vector<float>& microphone;
        double atLeast, atMost;
    } cases[] = {
        {"the model's voice from the speaker", model, echo, 20, 1e9},
        {"a fan's steady hiss", none, noise, 10, 1e9},
        {"the user speaking while the speaker is silent", silence, user, -1e9, 3},
        {"the user speaking with no speaker at all", none, user, -1e9, 3},
    };
    for (const Case& c : cases) {
        const double quieter = cleanedBy(c.played, c.microphone);
        EXPECT_GE(quieter, c.atLeast) << c.what;
        EXPECT_LE(quieter, c.atMost) << c.what;
    }
    // 10 ms at 22050 Hz would be 220.5 samples, not a whole number.
    EXPECT_FALSE(media::openVoiceProcessing(22050)) << "a rate the stage cannot frame in 10 ms";
}

// A loopback HTTP server that answers each request with a fixed status and body.
struct SpeechServer {
    // Status and body are read when a request is answered, so a test can change them between
    // requests.
    QTcpServer server;
    std::vector<std::string> requests;
    int status = 200;
    std::string body;
    SpeechServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            // A request may arrive in several pieces. Each connection has its own buffer, which
            // the handler keeps alive.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, [this, s, buffer] {
                buffer->append(s->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                const auto lengthAt = buffer->toLower().indexOf("content-length:");
                // The header is searched in lower case because HTTP ignores case in header names;
                // 15 is the length of "content-length:". A request without it, such as a GET, has
                // a body of 0 bytes.
                const qsizetype length = lengthAt < 0 ? 0 : buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
                // The 4 is the blank line that ends the headers. The request is recorded and
                // answered only once its whole body is in.
                if (buffer->size() < end + 4 + length) return;
                requests.push_back(buffer->toStdString());
                s->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " X\r\nContent-Length: " +
                         QByteArray::number(qsizetype(body.size())) + "\r\nConnection: close\r\n\r\n" +
                         QByteArray::fromStdString(body));
                // This closes the connection only after the written answer has gone out.
                s->disconnectFromHost();
            });
        });
    }
    // A realtime address, although this server speaks HTTP: the speech and model list addresses
    // are derived from it, so one override brings those requests here.
    QUrl endpoint() const { return QUrl(QString("ws://127.0.0.1:%1/v1/realtime").arg(server.serverPort())); }
};

TEST_F(RealtimeTest, CloudSpeechSpeaksTheProvidersFormatAndFallsBack) {
    SpeechServer server;
    RealtimeProvider::overrideEndpoint("openai", server.endpoint());
    RealtimeProvider::overrideEndpoint("grok", server.endpoint());
    defaults->setString("Kestrune.speechEngine", "openai");
    if (!storeKey("openai") || !storeKey("grok")) GTEST_SKIP() << "no keyring";
    std::vector<std::string> logged;
    log::setSink([&](const std::string& line) { logged.push_back(line); });

    CloudTTSSpeech cloud;
    std::vector<std::string> fallback;
    // Stands in for the system voice: it records the text it would speak and returns no audio.
    cloud.fallback()->synthesize = [&](const std::string& t) { fallback.push_back(t); return std::optional<std::string>(); };
    // A refused key makes cloud speech fail, so the same text has to reach the fallback.
    server.status = 401;
    server.body = R"({"error":{"message":"invalid api key"}})";
    cloud.speak("Tests passed.");
    ASSERT_TRUE(testing::pump([&] { return !fallback.empty(); }));
    EXPECT_EQ(fallback[0], "Tests passed.");
    ASSERT_EQ(server.requests.size(), 1u);
    // Refers into the vector, so it is valid only until the next request is added; the second
    // provider is checked through a reference of its own.
    const std::string& req = server.requests[0];
    EXPECT_EQ(req.rfind("POST /v1/audio/speech ", 0), 0u) << req;
    EXPECT_NE(req.find("Authorization: Bearer sk-test-key"), std::string::npos);
    auto body = parseJSON(req.substr(req.find("\r\n\r\n") + 4));
    ASSERT_TRUE(body);
    // The whole body is compared, so an extra field fails as well as a missing one.
    EXPECT_EQ(*body, (Json{{"model", "gpt-4o-mini-tts"}, {"input", "Tests passed."}, {"voice", "alloy"}, {"response_format", "wav"}}));
    bool sawFailure = false;
    for (const auto& l : logged) sawFailure |= l.find("KRN-TTS cloud synth failed 401: {\"error\"") != std::string::npos;
    EXPECT_TRUE(sawFailure);
    // The failure is logged with its status and the start of the server's answer, but the key must
    // not appear in any line.
    for (const auto& l : logged) EXPECT_EQ(l.find("sk-test-key"), std::string::npos);

    defaults->setString("Kestrune.speechEngine", "grok");
    // The provider gets the tag in the text, as it can act on it; the fallback's text has it
    // removed, along with the extra space.
    cloud.speak("Done [pause] now.");
    ASSERT_TRUE(testing::pump([&] { return fallback.size() == 2; }));
    EXPECT_EQ(fallback[1], "Done now.");  // the system voice never hears the tags
    const std::string& grok = server.requests[1];
    EXPECT_EQ(grok.rfind("POST /v1/tts ", 0), 0u);
    auto grokBody = parseJSON(grok.substr(grok.find("\r\n\r\n") + 4));
    ASSERT_TRUE(grokBody);
    EXPECT_EQ((*grokBody)["text"], "Done [pause] now.");
    EXPECT_EQ((*grokBody)["voice_id"], "Eve");
    EXPECT_EQ((*grokBody)["output_format"]["sample_rate"], 44100);
    EXPECT_FALSE(grokBody->contains("model"));
    // The sink writes to a local vector, so it has to go before that vector does.
    log::setSink(nullptr);
}

TEST_F(RealtimeTest, ModelListNotes) {
    SpeechServer server;
    RealtimeProvider::overrideEndpoint("openai", server.endpoint());
    // Makes the request look synchronous: it pumps until the list arrives. If none comes in time,
    // the note "no answer" makes the comparison fail with a readable message.
    auto fetch = [] {
        std::optional<RealtimeProvider::ModelList> out;
        RealtimeProvider::openai().fetchModels([&](RealtimeProvider::ModelList list) { out = std::move(list); });
        testing::pump([&] { return out.has_value(); });
        return out.value_or(RealtimeProvider::ModelList{{}, "no answer"});
    };
    EXPECT_EQ(fetch().note, std::optional<std::string>("Enter an API key to load the model list."));
    if (!storeKey("openai")) GTEST_SKIP() << "no keyring";
    server.status = 401;
    server.body = R"({"error":{"message":"Incorrect API key"}})";
    EXPECT_EQ(fetch().note, std::optional<std::string>("Model list unavailable: Incorrect API key — enter the model manually."));
    server.status = 200;
    server.body = R"({"data":[{"id":"gpt-4o"},{"id":"whisper-1"}]})";
    // The account's list did load, but neither model is a realtime one, so the note differs from
    // that of a failed request.
    EXPECT_EQ(fetch().note, std::optional<std::string>("No realtime models on this account — enter the model manually."));
    server.body = R"({"data":[{"id":"gpt-realtime"},{"id":"gpt-4o"},{"id":"a-voice-model"}]})";
    auto list = fetch();
    EXPECT_FALSE(list.note);
    // gpt-4o is filtered out, and the two left come sorted by name, not in the server's order.
    EXPECT_EQ(list.models, (std::vector<std::string>{"a-voice-model", "gpt-realtime"}));
    EXPECT_NE(server.requests.back().find("GET /v1/models "), std::string::npos);
    // The port stops listening, so the next request cannot connect. The note names the host
    // without the port.
    server.server.close();
    EXPECT_EQ(fetch().note, std::optional<std::string>("Couldn't reach 127.0.0.1 — enter the model manually."));
}

}  // namespace
}  // namespace kestrune
