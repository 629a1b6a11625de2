// The first-run window on its first step and each of its pages alone with a fixture: no agent
// program is run or looked up, no shell is started, the microphone is not asked and nothing is
// recorded as done.
#include <QQuickItem>
#include <QStringList>
#include <memory>

#include "DesignSystem/ThemeModel.h"
#include "Onboarding/InstallTerminal.h"
#include "Onboarding/KokoroInstaller.h"
#include "Onboarding/OnboardingController.h"
#include "Screenshots/ShotScenes.h"
#include "Workspace/OnboardingFlow.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// Renders the first-run window and then its pages one by one, each from objects made for that shot
// alone. A scene sets up its controller, terminal or installer, passes them to the view as
// properties, and has the view adopt them before it goes to the renderer, so they are freed along
// with it. Pages go through one helper that frames them alike, while the whole window is rendered
// unframed at its own size. A failed shot makes the result false but does not stop the shots after
// it.
OnboardingSetup onboardingFixtureSetup() {
    OnboardingSetup setup;
    setup.workspaceName = "kestrune";
    setup.workspaceBranch = "onboarding";
    return setup;
}

// Objects a page needs, owned by the page from now on.
struct OnboardingOwned {
    std::vector<QObject*> objects;
    // Call it once, while the page pointer is still held. A page that could not be made is null,
    // and the objects, which nobody else owns, are deleted instead.
    void adoptInto(QQuickItem* page) {
        for (QObject* o : objects) {
            if (page) o->setParent(page);
            else delete o;
        }
    }
};

// One page framed as every page is: filling the canvas less 36 points, over the backdrop.
bool renderOnboardingPage(const QString& file, const QVariantMap& properties, OnboardingOwned owned,
                          ThemeModel& model, const std::string& to) {
    auto page = makeView(file, properties);
    // Has to come before the move in the next line. After it page is null, and the objects would
    // be deleted while the view still refers to them.
    owned.adoptInto(page.get());
    return render(layered(std::move(page), backdropOf(model), backdropOf(model), "pad", 36), model, {647, 575}, to);
}

// Takes the base pointer, so a controller, terminal or installer is stored in the variant as a
// plain QObject pointer.
QVariant onboardingObject(QObject* o) { return QVariant::fromValue(o); }

}  // namespace

bool renderOnboarding(ThemeModel& model, const std::string& dir) {
    using Step = OnboardingFlow::Step;
    bool ok = true;
    {
        auto* controller = new OnboardingController;
        auto* terminal = new InstallTerminal;
        auto* kokoro = new KokoroInstaller;
        auto view = makeView("Onboarding/OnboardingView.qml", {{"controller", onboardingObject(controller)},
                                                              {"terminal", onboardingObject(terminal)},
                                                              {"kokoro", onboardingObject(kokoro)}});
        // The view itself is rendered here, with no frame around it, so the adoption that the page
        // helper does is done by hand.
        OnboardingOwned{{controller, terminal, kokoro}}.adoptInto(view.get());
        ok = render(std::move(view), model, {880, 620}, joined(dir, "onboarding-shell.png")) && ok;
    }
    ok = renderOnboardingPage("Onboarding/OnboardingWelcomePage.qml", {}, {}, model,
                              joined(dir, "onboarding-welcome.png")) &&
         ok;
    {
        auto* controller = new OnboardingController;
        controller->setSetup(onboardingFixtureSetup());
        ok = renderOnboardingPage("Onboarding/OnboardingWorkspacePage.qml", {{"controller", onboardingObject(controller)}},
                                  {{controller}}, model, joined(dir, "onboarding-workspace.png")) &&
             ok;
    }
    {
        // Through the voice step by skipping it, on to the last step.
        auto* controller = new OnboardingController;
        OnboardingSetup setup = onboardingFixtureSetup();
        // Known to be none, so the page asks no login shell for the agents it can find.
        setup.agentsReady = 0;
        controller->setSetup(setup);
        controller->openStep(int(Step::voice));
        // The steps are walked before the page is made, so the page starts on the ready step. The
        // loop below has no other exit than reaching that step.
        controller->skip();
        while (controller->step() != int(Step::ready)) controller->primary();
        ok = renderOnboardingPage("Onboarding/OnboardingReadyPage.qml", {{"controller", onboardingObject(controller)}},
                                  {{controller}}, model, joined(dir, "onboarding-ready.png")) &&
             ok;
    }
    {
        auto* controller = new OnboardingController;
        controller->setSetup(onboardingFixtureSetup());
        auto* terminal = new InstallTerminal;
        // One agent for each state. A value is a state word, followed for "ready" and "failed" by
        // a colon and its detail, as in "failed:Install didn't put it on your PATH."
        const QVariantMap statuses{{"claude", "ready:2.1.217 (Claude Code)"},
                                   {"codex", "needsAuth"},
                                   {"kimi", "notInstalled"},
                                   {"grok", "installing"},
                                   {"opencode", "failed:Install didn't put it on your PATH."}};
        // This page takes the controller under the name "flow", unlike the workspace and ready
        // pages.
        ok = renderOnboardingPage("Onboarding/OnboardingAgentsPage.qml",
                                  {{"flow", onboardingObject(controller)},
                                   {"terminal", onboardingObject(terminal)},
                                   {"mockStatuses", statuses}},
                                  {{controller, terminal}}, model, joined(dir, "onboarding-agents.png")) &&
             ok;
    }
    // An invalid QVariant means the property is not passed at all, which differs from passing an
    // empty list.
    struct VoiceState {
        const char* file;
        double meter;
        int kokoroReady;
        QVariant cloudKeys;
        QVariant expanded;
    };
    const VoiceState voices[] = {
        {"onboarding-voice.png", 0.62, -1, QVariant(), QVariant()},
        {"onboarding-voice-kokoro.png", 0.4, 0, QStringList{}, QStringList{"kokoro"}},
        {"onboarding-voice-cloudkey.png", 0.4, 0, QStringList{}, QStringList{"grok"}},
        {"onboarding-voice-configured.png", 0.4, 1, QStringList{"grok", "openai"}, QStringList{"kokoro", "grok"}},
    };
    for (const auto& v : voices) {
        auto* kokoro = new KokoroInstaller;
        QVariantMap properties{{"kokoro", onboardingObject(kokoro)}, {"meterLevel", v.meter}, {"kokoroReady", v.kokoroReady}};
        // The first row's QVariant() is invalid, so the key stays out of the map and the page
        // keeps its own value. The second row's QStringList{} is valid, so the page is given a
        // list with no keys in it.
        if (v.cloudKeys.isValid()) properties["cloudKeys"] = v.cloudKeys;
        if (v.expanded.isValid()) properties["expandedSections"] = v.expanded;
        ok = renderOnboardingPage("Screenshots/ShotVoicePage.qml", properties, {{kokoro}}, model, joined(dir, v.file)) && ok;
    }
    ok = renderOnboardingPage("Onboarding/OnboardingPalettePage.qml", {{"forcesStatic", true}, {"worktreeDefault", false}},
                              {}, model, joined(dir, "onboarding-tour-palette.png")) &&
         ok;
    ok = renderOnboardingPage("Onboarding/OnboardingOrchestrationPage.qml", {{"forcesStatic", true}}, {}, model,
                              joined(dir, "onboarding-tour-orchestration.png")) &&
         ok;
    {
        // The notch switch shows the stored choice, on when never made.
        OnboardingController stored;
        ok = renderOnboardingPage("Onboarding/OnboardingAmbientPage.qml",
                                  {{"forcesStatic", true}, {"notchOverlayEnabled", stored.notchOverlay()}}, {}, model,
                                  joined(dir, "onboarding-tour-ambient.png")) &&
             ok;
    }
    return ok;
}

}  // namespace kestrune::UIPolishScreenshot
