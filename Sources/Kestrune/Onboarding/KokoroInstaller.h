#pragma once
// Sets up the on-device voice for the voice page. Nothing is downloaded here: preparing checks
// the speech data installed on this computer and loads the voice, and the page reports what is
// installed.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Voice/KokoroSpeech.h"
#include "Voice/ModelPrep.h"

namespace kestrune {

class KokoroInstaller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the onboarding window")
    Q_PROPERTY(kestrune::ModelPrep::Stage prep READ prepStage NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    static constexpr const char* readyKey = "Kestrune.kokoroReady";

    explicit KokoroInstaller(QObject* parent = nullptr);
    ~KokoroInstaller() override;

    const ModelPrepState& state() const { return prep_; }
    ModelPrep::Stage prepStage() const;
    double fraction() const { return prep_.fraction; }
    QString message() const { return QString::fromStdString(prep_.message); }
    bool busy() const { return pending_; }

    // One set-up at a time.
    Q_INVOKABLE void download();
    // The window closed: a set-up not yet begun is dropped; the state is kept.
    void cancelDownload();

    // What is installed, for the page: "espeak-ng voice en-us", or empty when nothing is.
    static QString installedSummary();

Q_SIGNALS:
    void changed();

private:
    void run();
    void setPrep(ModelPrepState state);

    ModelPrepState prep_;
    KokoroSpeech* engine_;
    bool pending_ = false;
};

}  // namespace kestrune
