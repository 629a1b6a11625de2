#include "SelfTests/PlanViewSelfTest.h"

#include <QFile>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Orchestration/PlanRenderer.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/UUID.h"

namespace kestrune::PlanViewSelfTest {

namespace fs = std::filesystem;

namespace {

// Carried in the application's resources, so the mode runs from any folder.
constexpr const char* kFixture = ":/Kestrune/SelfTests/plan-view-fixture.md";

PlanRenderer::Theme theme() {
    return {"#0d0d0f", "#161619", "#2a2a31", "#f4f4f6", "#8b8b96", "#5b8def", "#37d67a", "#f5a524", "#f0506e"};
}

int fail(const std::string& line) {
    std::fprintf(stderr, "plan-view self-test: %s\n", line.c_str());
    return 1;
}

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
size_t characters(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

int32_t run() {
    QFile fixture(kFixture);
    if (!fixture.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(kFixture).toStdString());
    std::string markdown = fixture.readAll().toStdString();
    PlanDocument plan = PlanDocument::parse(markdown);
    if (plan.tasks.size() < 5) return fail("parsed only " + std::to_string(plan.tasks.size()) + " tasks from a 7-task plan");
    if (plan.totalSteps() < 1) return fail("parsed 0 steps");

    std::string page = PlanRenderer::html(plan, {}, theme());
    fs::path pageFile = paths::temporaryDirectory() / ("plan-view-selftest-" + uuid::make() + ".html");
    if (auto written = files::writeAtomically(pageFile, page); !written)
        return fail("could not write the page: " + written.error().message);
    auto readBack = files::read(pageFile);
    std::error_code ec;
    if (!readBack) {
        fs::remove(pageFile, ec);
        return fail("page did not read back");
    }

    std::vector<std::string> problems;
    if (readBack->rfind("<!doctype html>", 0) != 0) problems.push_back("not an HTML document");
    if (readBack->find("</html>") == std::string::npos) problems.push_back("document not closed");
    for (const auto& task : plan.tasks)
        if (readBack->find(PlanRenderer::inlineHTML(task.title)) == std::string::npos)
            problems.push_back("task " + std::to_string(task.number) + " missing from the page");

    PlanDocument unlanded = PlanDocument::parse("# T\n### Task 1: shipped\n- [x] step\n");
    PlanTaskState state;
    state.owner = "nexus";
    state.branch = "feat/unlanded";
    state.startedAt = dates::fromUnixSeconds(0);
    state.landing = PlanTaskState::Landing::unlanded(3);
    std::string unlandedPage = PlanRenderer::html(unlanded, {{1, state}}, theme());
    if (unlandedPage.find("never landed") == std::string::npos) problems.push_back("unlanded task not marked");
    if (unlandedPage.find("task done") != std::string::npos) problems.push_back("unlanded task also drawn as done");
    for (const char* marker : {"http://", "https://", "src="})
        if (readBack->find(marker) != std::string::npos)
            problems.push_back(std::string("page references something external (") + marker + ")");

    fs::remove(pageFile, ec);
    if (!problems.empty()) {
        for (const auto& p : problems) fail(p);
        return 1;
    }
    std::printf("plan-view self-test passed (%zu tasks, %lld steps, %zu chars, unlanded marked)\n", plan.tasks.size(),
                static_cast<long long>(plan.totalSteps()), characters(*readBack));
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::PlanViewSelfTest
