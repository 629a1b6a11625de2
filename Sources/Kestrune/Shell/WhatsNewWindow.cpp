#include "Shell/WhatsNewWindow.h"
#include "Shell/ThemedRoot.h"
#include "Shell/KestruneApp.h"
#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Support/UserDefaults.h"

namespace kestrune {

namespace {
QPointer<QWidget> openWindow;
std::optional<std::optional<std::string>> versionOverride;

QLabel* label(const QString& text, int size, QFont::Weight weight, const char* name) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(weight);
    l->setFont(f);
    l->setObjectName(name);
    l->setWordWrap(true);
    return l;
}
}  // namespace

WhatsNewView::WhatsNewView(std::vector<ReleaseNote> notes, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), notes_(std::move(notes)) {
    setObjectName("WhatsNewView");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 32, 0, 18);
    header->setSpacing(4);
    auto* title = label("What's New", 24, QFont::Bold, "WhatsNewTitle");
    title->setAlignment(Qt::AlignHCenter);
    QString first = notes_.empty() ? QString() : QString::fromStdString(notes_.front().version);
    auto* subtitle = label(first.isEmpty() ? "Dranvel" : "Dranvel " + first, 13, QFont::Medium, "WhatsNewSubtitle");
    subtitle->setAlignment(Qt::AlignHCenter);
    header->addWidget(title);
    header->addWidget(subtitle);
    root->addLayout(header);

    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(24, 0, 24, 14);
    list->setSpacing(22);
    for (const auto& note : notes_) {
        auto* block = new QVBoxLayout;
        block->setSpacing(12);
        if (notes_.size() >= 2)
            block->addWidget(label(("Version " + QString::fromStdString(note.version)).toUpper(), 12,
                                   QFont::DemiBold, "WhatsNewVersionLabel"));
        for (const auto& h : note.highlights) {
            auto* row = new QHBoxLayout;
            row->setSpacing(13);
            auto* symbol = label(QString::fromStdString(h.symbol), 18, QFont::DemiBold, "WhatsNewSymbol");
            symbol->setFixedSize(26, 22);
            symbol->setAlignment(Qt::AlignCenter);
            row->addWidget(symbol, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(label(QString::fromStdString(h.title), 16, QFont::DemiBold, "WhatsNewHighlightTitle"));
            texts->addWidget(label(QString::fromStdString(h.detail), 13, QFont::Normal, "WhatsNewHighlightDetail"));
            row->addLayout(texts, 1);
            block->addLayout(row);
        }
        list->addLayout(block);
    }
    list->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    root->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 14, 24, 14);
    footer->addStretch(1);
    auto* button = new QPushButton("Continue");
    button->setObjectName("WhatsNewContinue");
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [onClose] {
        if (onClose) onClose();
    });
    footer->addWidget(button);
    root->addLayout(footer);
}

namespace WhatsNewWindow {

std::optional<std::string> currentVersion() {
    if (versionOverride) return *versionOverride;
#ifdef KESTRUNE_VERSION
    return std::string(KESTRUNE_VERSION);
#else
    return std::nullopt;
#endif
}

void setCurrentVersionForTesting(std::optional<std::optional<std::string>> version) { versionOverride = version; }

QWidget* window() { return openWindow.data(); }

void open(std::vector<ReleaseNote> notes) {
    if (openWindow) {
        openWindow->show();
        openWindow->raise();
        openWindow->activateWindow();
        return;
    }
    auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->setAttribute(Qt::WA_DeleteOnClose);  // a later open builds a new window with new notes
    w->setObjectName("WhatsNewWindow");
    w->setWindowTitle("What's New");
    w->setFixedSize(460, 560);
    // The window follows the preferences model's theme like the main window does.
    ThemeEnvironment::follow(w, KestruneApp::themeModel());
    w->setPalette(themePalette(KestruneApp::themeModel().theme()));
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(w);
    layout->addWidget(new WhatsNewView(std::move(notes), [guard] {
        if (guard) guard->close();
    }));
    if (auto* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
    openWindow = w;
    w->show();
    w->raise();
    w->activateWindow();
}

void showIfUpdated(UserDefaults& defaults) {
    auto current = currentVersion();
    if (!current) return;
    auto lastSeen = defaults.string(lastSeenVersionKey);
    if (lastSeen && *lastSeen != *current) {
        auto notes = ReleaseNotes::notesBetween(lastSeen, *current);
        if (!notes.empty()) open(std::move(notes));
    }
    defaults.set(lastSeenVersionKey, *current);
}

void openForCurrentVersion() {
    if (auto current = currentVersion()) {
        auto notes = ReleaseNotes::notesBetween(std::nullopt, *current);
        if (!notes.empty()) {
            open(std::move(notes));
            return;
        }
    }
    const auto& all = ReleaseNotes::all();
    open(all.empty() ? std::vector<ReleaseNote>{} : std::vector<ReleaseNote>{all.front()});
}

}  // namespace WhatsNewWindow
}  // namespace kestrune
