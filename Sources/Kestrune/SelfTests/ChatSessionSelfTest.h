#pragma once
// --self-test-chat-session: the Claude and Kimi chat sessions, chat conversations, approvals,
// queued messages, slash commands and permission modes over a scripted agent program.
namespace kestrune::ChatSessionSelfTest {

// 0 when every scenario passes, 1 at the first failure.
int run();

}  // namespace kestrune::ChatSessionSelfTest
