// The scenes of single views: palette, settings, components, orb, notch, What's New and the
// orchestration sheet.
#include <QQmlComponent>
#include <QQuickItem>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Panes/NotchModel.h"
#include "Screenshots/ShotScenes.h"
#include "Settings/SettingsController.h"
#include "Shell/WhatsNewWindow.h"
#include "Support/Dates.h"
#include "TopBar/LaunchPaletteController.h"
#include "Voice/SpeakingOrbView.h"
#include "WorkflowEngine/OrchestrateSheet.h"
#include "Workspace/ReleaseNotes.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// A C++ object the scene's root owns from now on.
template <class T>
T* ownedBy(QQuickItem* scene, T* object) {
    // A QObject without a parent is freed by nobody, so when the view could not be made its object
    // goes at once. Otherwise it dies with the view that reads from it.
    if (scene) object->setParent(scene);
    else delete object;
    return object;
}

}  // namespace

// Wraps a view in ShotLayer.qml and makes the layer its owner through the QObject tree, so the
// caller holds one pointer for both. A null content comes back as null, which lets scenes nest
// this call inside render without a check in between. If the layer itself cannot be made, the
// content is freed on return, because its unique_ptr still holds it.
std::unique_ptr<QQuickItem> layered(std::unique_ptr<QQuickItem> content, QColor top, QColor bottom,
                                    const QString& placement, double padding) {
    if (!content) return nullptr;
    auto layer = makeView("Screenshots/ShotLayer.qml", {{"topColor", top}, {"bottomColor", bottom},
                                                        {"placement", placement}, {"padding", padding}});
    if (!layer) return nullptr;
    layer->setProperty("content", QVariant::fromValue(static_cast<QObject*>(content.get())));
    content->setParent(layer.get());  // the layer deletes it with itself
    // Released only once the layer is the parent: a pointer still held here would delete the view
    // on return and leave the layer empty.
    content.release();
    return layer;
}

// Scenes in this file pass one such colour as both top and bottom, which gives a plain fill; the
// notch scene alone gives two different colours.
QColor backdropOf(const ThemeModel& model) { return themeColor(model.theme().palette.backdrop); }
QColor backgroundOf(const ThemeModel& model) { return themeColor(model.theme().palette.background); }
QColor panelOf(const ThemeModel& model) { return themeColor(model.theme().palette.panel); }

bool renderPalette(ThemeModel& model, const std::string& to) {
    // Read once, so both records count back from the same instant: the first was created an hour
    // (3600 s) and seen four minutes (240 s) ago, the second a day and 90 minutes ago.
    const Date now = dates::now();
    auto record = [&](const char* id, const char* profile, AgentPane::Kind kind, const char* title, int created,
                      int seen, const char* status) {
        AgentSessionRecord r;
        r.id = id;
        r.profileID = profile;
        r.agentKind = kind;
        r.cwd = "/repo/kestrune";
        r.title = title;
        r.createdAt = now - std::chrono::seconds(created);
        r.lastSeenAt = now - std::chrono::seconds(seen);
        r.lastStatus = status;
        r.isClosed = true;
        return r;
    };
    LaunchPaletteController::Inputs inputs;
    inputs.profiles = AgentLaunchProfile::defaultProfiles();
    inputs.recents = {record("rec-1", "claude", AgentPane::Kind::claude, "fix the auth flow", 3600, 240, "idle"),
                      record("rec-2", "codex", AgentPane::Kind::codex, "port to async", 86400, 5400, "done")};
    inputs.onLaunch = [](const TaskLaunchRequest&) {};
    inputs.onCancel = [] {};
    auto* controller = new LaunchPaletteController(std::move(inputs));
    auto view = makeView("TopBar/LaunchPaletteView.qml", {{"controller", QVariant::fromValue(controller)}});
    // Has to run before the view is moved into layered: afterwards view.get() is null, and the
    // controller would be deleted while the view still uses it.
    ownedBy(view.get(), controller);
    return render(layered(std::move(view), backdropOf(model), backdropOf(model), "centre"), model, {720, 560}, to);
}

// The panel is the number of a SettingsPanel value: run passes 0 for settings.png and 2 for
// settings-agents.png, so reordering that enum changes which page each file shows.
bool renderSettings(ThemeModel& model, const std::string& to, int panel) {
    auto* controller = new SettingsController(model, SettingsServices{}, SettingsPanel(panel), QString());
    auto view = makeView("Settings/SettingsView.qml", {{"controller", QVariant::fromValue(controller)}});
    ownedBy(view.get(), controller);
    return render(layered(std::move(view), backdropOf(model), backdropOf(model)), model, {1080, 640}, to);
}

bool renderComponents(ThemeModel& model, const std::string& to) {
    return render(makeView("Screenshots/ShotComponents.qml"), model, {640, 260}, to);
}

bool renderOrb(ThemeModel& model, const std::string& dir) {
    struct State {
        const char* file;
        bool speaking;
        double level;
        bool hasLevelSource;
        double energy;
        bool reduce;
    };
    // The speaking and loud rows differ only in level, 0.5 against 0.9, so the pair shows what the
    // level alone does. The last row keeps speaking on but has no level source and forces reduced
    // motion.
    const State states[] = {
        {"orb-idle.png", false, 0.0, false, 0.0, false},
        {"orb-speaking.png", true, 0.5, true, 1.0, false},
        {"orb-loud.png", true, 0.9, true, 1.0, false},
        {"orb-reduce.png", true, 0.0, false, 1.0, true},
    };
    bool ok = true;
    for (const State& s : states) {
        auto orb = makeView("Voice/VoiceOrb.qml", {{"diameter", 184.0},
                                                   {"isSpeaking", s.speaking},
                                                   {"level", s.level},
                                                   {"hasLevelSource", s.hasLevelSource},
                                                   {"forcedEnergy", s.energy},
                                                   {"forceReduceMotion", s.reduce}});
        if (orb) orb->setSize({184, 184});
        // The render call stands before "&& ok" so that one failed state does not stop the later
        // ones from being drawn; the other way round, the first false would skip them.
        ok = render(layered(std::move(orb), panelOf(model), panelOf(model), "centre"), model, {260, 260},
                    joined(dir, s.file)) &&
             ok;
    }
    return ok;
}

bool renderNotch(ThemeModel& model, const std::string& dir) {
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    auto shot = [&](const char* file, std::vector<NotchStatus::Row> rows, NotchStatus::Summary summary) {
        auto* notch = new NotchModel;
        notch->setHasNotch(true);
        notch->setNotchWidth(210);
        notch->setNotchHeight(34);
        notch->setExpandedWidth(380);
        // Used only to work out the panel's height. The model receives the full list below, so the
        // limit of 6 here has to agree with the number of rows the view draws.
        auto visible = NotchStatus::visibleRows(rows, 6);
        int n = int(visible.shown.size()) + (visible.more > 0 ? 1 : 0);
        notch->setRows(rows);
        notch->setSummary(summary);
        notch->setExpanded(true);
        // Each line takes 28 and the rest of the panel 70. Six rows plus the line for the
        // remainder make n = 7 and a height of 266; n = 0 gives 70, which is raised to 100. The
        // upper bound would first apply at n = 14, where the sum is 462.
        notch->setExpandedHeight(std::clamp(28.0 * n + 70, 100.0, 460.0));
        notch->setTheme(&model);
        auto view = makeView("Panes/NotchPanelView.qml", {{"model", QVariant::fromValue(notch)}});
        ownedBy(view.get(), notch);
        return render(layered(std::move(view), QColor::fromRgbF(0.16f, 0.19f, 0.26f), QColor::fromRgbF(0.09f, 0.10f, 0.14f)),
                      model, {480, 340}, joined(dir, file));
    };
    std::vector<NotchStatus::Row> rows = {
        {"1", K::claude, "fix the auth flow", "kestrune", S::blocked}, {"2", K::kimi, "audit tokens", "kestrune", S::done},
        {"3", K::codex, "port to async", "website", S::running},      {"4", K::grok, "hero section", "website", S::running},
        {"5", K::hermes, "provision vps", "infra", S::running},       {"6", K::claude, "scratch pane", "infra", S::idle},
        {"7", K::kimi, "spare", "infra", S::idle},                    {"8", K::codex, "another", "infra", S::idle},
    };
    // The summary is written by hand, not counted from the rows, so it must be changed with them:
    // 3, 1, 1 fits three running rows, one blocked and one done. The idle rows are in none of the
    // three.
    bool ok = shot("notch-agents.png", rows, {3, 1, 1});
    ok = shot("notch-empty.png", {}, {0, 0, 0}) && ok;
    return ok;
}

bool renderWhatsNew(ThemeModel& model, const std::string& to) {
    const auto& all = ReleaseNotes::all();
    // front() needs at least one entry, hence the check for an empty list. The notes shown run
    // from the fixed 0.9.0 to that first entry's version, so the picture changes as releases are
    // added.
    const std::string current = all.empty() ? std::string() : all.front().version;
    auto notes = ReleaseNotes::notesBetween(std::string("0.9.0"), current);
    // The release-notes view lives in its window: the view moves into the scene, the window stays
    // hidden and goes with it.
    QQmlComponent component(&engine(), QUrl("qrc:/Kestrune/Shell/WhatsNewWindow.qml"));
    QObject* window = component.isReady()
                          ? component.createWithInitialProperties({{"notes", WhatsNewWindow::viewNotes(notes)}})
                          : nullptr;
    // The lookup goes by objectName, so the QML item must keep the name WhatsNewView. A component
    // that did not load leaves the window null and ends in the same error branch as a missing
    // item.
    QQuickItem* content = window ? window->findChild<QQuickItem*>("WhatsNewView") : nullptr;
    if (!content) {
        std::fprintf(stderr, "screenshot-ui: could not make the What's New view: %s\n",
                     component.errorString().trimmed().toStdString().c_str());
        delete window;
        return render(nullptr, model, {460, 560}, to);
    }
    // Taking the item into a unique_ptr does not yet remove it from the window's tree; layered
    // does that by giving it a new parent. If layered fails, the item is deleted there and
    // detaches itself from the window, so deleting the window afterwards does not free it twice.
    auto scene = layered(std::unique_ptr<QQuickItem>(content), backgroundOf(model), backgroundOf(model));
    // The window is held as a QObject pointer, so this is QObject::setParent, which accepts an
    // item as owner; QWindow's own setParent takes only another window.
    if (scene) window->setParent(scene.get());
    else delete window;
    return render(std::move(scene), model, {460, 560}, to);
}

bool renderOrchestrate(ThemeModel& model, const std::string& to) {
    auto* sheet = new OrchestrateSheet(AgentLaunchProfile::defaultProfiles(), [](const OrchestrationKickoff&) {},
                                       "Add CSV import and export across the app", true);
    // Called by hand before the view is built, so the view finds the sheet in the state it has
    // after appearing.
    sheet->appeared();
    auto view = makeView("WorkflowEngine/OrchestrateSheet.qml", {{"sheet", QVariant::fromValue(static_cast<QObject*>(sheet))}});
    ownedBy(view.get(), sheet);
    return render(layered(std::move(view), backdropOf(model), backdropOf(model), "centre"), model, {620, 1120}, to);
}

}  // namespace kestrune::UIPolishScreenshot
