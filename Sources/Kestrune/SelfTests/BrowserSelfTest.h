#pragma once
// --self-test-browser: one browser controller without a pane or window loads an inline page,
// reads its title back through a script and numbers its interactive elements in an outline.
namespace kestrune::BrowserSelfTest {

int run();

}  // namespace kestrune::BrowserSelfTest
