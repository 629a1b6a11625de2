#pragma once
// Where spoken announcements go. The voice layer can put its own speech output in place; until
// then announcements are spoken by the espeak-ng program, one after another.
#include <QObject>
#include <QStringList>
#include <functional>
#include <string>

class QProcess;

namespace kestrune {

class AnnouncementSpeech {
public:
    virtual ~AnnouncementSpeech() = default;
    virtual void speak(const std::string& text) = 0;
};

class EspeakAnnouncementSpeech : public QObject, public AnnouncementSpeech {
    Q_OBJECT
public:
    static constexpr const char* program = "espeak-ng";
    explicit EspeakAnnouncementSpeech(QObject* parent = nullptr);
    ~EspeakAnnouncementSpeech() override;
    void speak(const std::string& text) override;
    // The program's arguments for a text: the text travels as one argument, never as shell text.
    static QStringList arguments(const std::string& text);
    // Expressive tags such as "[pause]" are for voices that render them; espeak-ng would read
    // them out.
    static std::string withoutTags(const std::string& text);

private:
    void startNext();
    QProcess* process_ = nullptr;
    QStringList queue_;
};

}  // namespace kestrune
