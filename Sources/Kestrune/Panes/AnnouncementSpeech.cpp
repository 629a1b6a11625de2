/*
 * Speaks queued texts one at a time through a child process. speak() appends to the queue and
 * starts the process only when it is idle; after that, each end of the process calls startNext()
 * again until the queue is empty. One QProcess is created on first use and reused for later texts.
 */
#include "Panes/AnnouncementSpeech.h"

#include <QProcess>
#include <QRegularExpression>

#include "Support/Log.h"

namespace kestrune {

EspeakAnnouncementSpeech::EspeakAnnouncementSpeech(QObject* parent) : QObject(parent) {}

EspeakAnnouncementSpeech::~EspeakAnnouncementSpeech() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

std::string EspeakAnnouncementSpeech::withoutTags(const std::string& text) {
    static const QRegularExpression tag(QStringLiteral("\\s*\\[(pause|laughs|sighs|whispers|excited)\\]\\s*"));
    // The pattern takes in the spaces around a tag and leaves one, so "Done [pause] now" becomes
    // "Done now"; simplified() then trims a tag's space at either end.
    return QString::fromStdString(text).replace(tag, QStringLiteral(" ")).simplified().toStdString();
}

QStringList EspeakAnnouncementSpeech::arguments(const std::string& text) {
    // "--" ends the options: a text starting with "-" is still spoken, not read as a flag.
    return {QStringLiteral("--"), QString::fromStdString(withoutTags(text))};
}

void EspeakAnnouncementSpeech::speak(const std::string& text) {
    queue_.append(QString::fromStdString(text));
    if (!process_ || process_->state() == QProcess::NotRunning) startNext();
}

void EspeakAnnouncementSpeech::startNext() {
    if (queue_.isEmpty()) return;
    if (!process_) {
        process_ = new QProcess(this);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        connect(process_, &QProcess::finished, this, [this] { startNext(); });
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // A crash is also followed by finished, which moves the queue on. A failed start emits
            // no finished, so without the call here the remaining texts would wait for the next
            // speak().
            if (error != QProcess::FailedToStart) return;
            log::tagged("KRN-TTS", "espeak-ng could not be started; announcement dropped");
            startNext();
        });
    }
    std::string text = queue_.takeFirst().toStdString();
    process_->start(QString::fromLatin1(program), arguments(text));
}

}  // namespace kestrune
