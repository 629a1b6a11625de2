#pragma once
// The Terminal page: the terminal theme tiles, the colour wells, opacity and font scale of the
// terminal theme in use. Every change goes through the one ThemeModel.
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class ThemeModel;

class TerminalPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString selectedTerminalThemeID READ selectedTerminalThemeID WRITE setSelectedTerminalThemeID NOTIFY changed)
    Q_PROPERTY(QStringList terminalThemeTitles READ terminalThemeTitles NOTIFY changed)
    Q_PROPERTY(QStringList terminalThemeValues READ terminalThemeValues NOTIFY changed)
    Q_PROPERTY(QStringList terminalPresetIDs READ terminalPresetIDs CONSTANT)
    Q_PROPERTY(double terminalOpacity READ terminalOpacity WRITE setTerminalOpacity NOTIFY changed)
    Q_PROPERTY(double terminalFontScale READ terminalFontScale WRITE setTerminalFontScale NOTIFY changed)

public:
    explicit TerminalPageController(ThemeModel& model, QObject* parent = nullptr);

    int revision() const { return revision_; }
    QString selectedTerminalThemeID() const;
    void setSelectedTerminalThemeID(const QString& id);
    QStringList terminalThemeTitles() const;
    QStringList terminalThemeValues() const;
    QStringList terminalPresetIDs() const;
    Q_INVOKABLE QString terminalPresetName(const QString& id) const;
    // "background", "foreground", "ansi<N>" of a built-in terminal theme's dark member.
    Q_INVOKABLE QColor terminalPresetColor(const QString& id, const QString& key) const;
    Q_INVOKABLE void chooseTerminalPreset(const QString& id);
    Q_INVOKABLE void resetTerminal();
    // The terminal theme in use: "background", "foreground", "cursor", "selection", "ansi<N>".
    Q_INVOKABLE QColor terminalColor(const QString& field) const;
    Q_INVOKABLE void setTerminalColor(const QString& field, const QColor& color);
    double terminalOpacity() const;
    void setTerminalOpacity(double value);
    double terminalFontScale() const;
    void setTerminalFontScale(double value);

Q_SIGNALS:
    void changed();

private:
    ThemeModel& model_;
    int revision_ = 0;
};

}  // namespace kestrune
