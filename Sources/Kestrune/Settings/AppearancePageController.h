/*
 * Declares the object QML binds to, whose state comes from three sources with a signal for each.
 * Properties read from the model notify through changed(), the stored notch preference through
 * storedPreferencesChanged(), and most of the profile box through themeProfileChanged(). Settings
 * with a simple type are writable properties, while fields addressed by name go through invokable
 * functions. QML can't track what such a function reads, so a binding that calls one should also
 * read revision.
 */
#pragma once
// The Appearance page: the app theme cards, the appearance mode, the palette, surface and space
// editors, the background, the notch preference and the theme-profile box. Every change goes
// through the one ThemeModel, which saves it at once.
#include <QColor>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <string>

#include "Support/Result.h"

namespace kestrune {

class SettingsController;
class ThemeModel;
class UserDefaults;

// QML knows the type but can't create it, since the constructor needs a live model and settings
// controller.
class AppearancePageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")

    // Counts every change of the model, for bindings that read it through functions.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString selectedThemeID READ selectedThemeID WRITE setSelectedThemeID NOTIFY changed)
    Q_PROPERTY(QStringList appThemeTitles READ appThemeTitles NOTIFY changed)
    Q_PROPERTY(QStringList appThemeValues READ appThemeValues NOTIFY changed)
    Q_PROPERTY(QStringList presetIDs READ presetIDs CONSTANT)
    Q_PROPERTY(int appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY changed)
    Q_PROPERTY(bool notchOverlay READ notchOverlay WRITE setNotchOverlay NOTIFY storedPreferencesChanged)
    Q_PROPERTY(bool movingStars READ movingStars WRITE setMovingStars NOTIFY changed)
    Q_PROPERTY(int backgroundMode READ backgroundMode WRITE setBackgroundMode NOTIFY changed)
    Q_PROPERTY(QString customBackgroundFile READ customBackgroundFile NOTIFY changed)
    Q_PROPERTY(double customBackgroundDim READ customBackgroundDim WRITE setCustomBackgroundDim NOTIFY changed)

    // Theme profiles.
    Q_PROPERTY(QStringList themeProfileNames READ themeProfileNames NOTIFY changed)
    Q_PROPERTY(QStringList themeProfileIDs READ themeProfileIDs NOTIFY changed)
    Q_PROPERTY(QString themeProfileName READ themeProfileName WRITE setThemeProfileName NOTIFY themeProfileChanged)
    Q_PROPERTY(QString selectedThemeProfileID READ selectedThemeProfileID WRITE selectThemeProfile NOTIFY themeProfileChanged)
    Q_PROPERTY(QString themeProfileStatus READ themeProfileStatus NOTIFY themeProfileChanged)
    Q_PROPERTY(QString defaultThemeProfileName READ defaultThemeProfileName NOTIFY changed)
    Q_PROPERTY(QString themeProfileFileName READ themeProfileFileName NOTIFY themeProfileChanged)

public:
    // Key in the user defaults. The getter, the setter and the observer share this constant, so a
    // change of the stored name is made here alone.
    static constexpr const char* notchKey = "Kestrune.notchOverlay";

    AppearancePageController(ThemeModel& model, SettingsController& settings, QObject* parent = nullptr);
    ~AppearancePageController() override;

    int revision() const { return revision_; }
    QString selectedThemeID() const;
    // Does the same as choosePreset(): one serves a property binding, the other a direct call.
    void setSelectedThemeID(const QString& id);
    QStringList appThemeTitles() const;
    QStringList appThemeValues() const;
    QStringList presetIDs() const;
    Q_INVOKABLE QString presetName(const QString& id) const;
    Q_INVOKABLE bool presetAnimated(const QString& id) const;
    // A colour of a built-in theme card: "palette.<field>", "status.<field>", and of its terminal
    // theme "terminal.background" (at its opacity) or "terminal.ansi<N>".
    Q_INVOKABLE QColor presetColor(const QString& id, const QString& key) const;
    Q_INVOKABLE void choosePreset(const QString& id);
    int appearanceMode() const;
    // Takes 0 to 2 and ignores other values.
    void setAppearanceMode(int mode);
    Q_INVOKABLE void resetAppearance();
    bool notchOverlay() const;
    void setNotchOverlay(bool on);
    // The current theme's fields: "palette.<name>", "status.<name>", "surfaces.<name>",
    // "space.<name>", "typography.uiScale". Every write marks the theme custom.
    Q_INVOKABLE QColor themeColor(const QString& field) const;
    // The field name must be one that themeColor() can read; others are ignored.
    Q_INVOKABLE void setThemeColor(const QString& field, const QColor& color);
    Q_INVOKABLE double themeNumber(const QString& field) const;
    Q_INVOKABLE void setThemeNumber(const QString& field, double value);
    bool movingStars() const;
    void setMovingStars(bool on);
    int backgroundMode() const;
    void setBackgroundMode(int mode);
    QString customBackgroundFile() const;
    double customBackgroundDim() const;
    void setCustomBackgroundDim(double dim);
    // An empty URL does nothing. A file that can't be imported brings up an alert.
    Q_INVOKABLE void chooseBackgroundFile(const QUrl& file);
    Q_INVOKABLE void removeBackground();

    // Theme profiles.
    QStringList themeProfileNames() const;
    QStringList themeProfileIDs() const;
    QString themeProfileName() const { return themeProfileName_; }
    // Changes the name only. The selected id stays, so a later delete still removes the selected
    // profile, whatever has been typed.
    void setThemeProfileName(const QString& name);
    QString selectedThemeProfileID() const { return selectedThemeProfileID_; }
    void selectThemeProfile(const QString& id);
    QString themeProfileStatus() const { return themeProfileStatus_; }
    QString defaultThemeProfileName() const;
    // The name in the box, or the default when the box is blank.
    QString activeThemeProfileName() const;
    QString themeProfileFileName() const;
    Q_INVOKABLE QString themesFileName() const;
    Q_INVOKABLE void saveThemeProfile();
    Q_INVOKABLE void exportThemeProfile(const QUrl& file);
    Q_INVOKABLE void exportThemeProfiles(const QUrl& file);
    Q_INVOKABLE void importThemeProfile(const QUrl& file);
    Q_INVOKABLE void deleteThemeProfile();

Q_SIGNALS:
    // Comes with each rise of revision_, after it.
    void changed();
    // Can come from this page's own setter or, queued, from the defaults observer.
    void storedPreferencesChanged();
    void themeProfileChanged();

private:
    // Second half of importThemeProfile(), run once the picked file has been read or has failed to
    // be.
    void importThemeProfileText(Result<std::string, std::string> data);
    ThemeModel& model_;
    SettingsController& settings_;
    UserDefaults& defaults_;
    // Registration number from the defaults store, set in the constructor body and given back in
    // the destructor.
    size_t defaultsObserver_ = 0;
    // As typed, untrimmed; may be empty, and activeThemeProfileName() then supplies a name.
    QString themeProfileName_;
    // Empty when no profile is selected.
    QString selectedThemeProfileID_;
    // Result of the last profile action; alerts for failures don't change it.
    QString themeProfileStatus_;
    int revision_ = 0;
};

}  // namespace kestrune
