#include "SelfTests/VoiceSelfTestScratch.h"

#include <QCoreApplication>

#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Voice/KeychainStore.h"

namespace kestrune {

VoiceSelfTestScratch::VoiceSelfTestScratch(const std::string& folderPrefix) {
    defaults_ = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults_);
    KeychainStore::useScratchService(std::string(KeychainStore::service()) + ".selftest-" + uuid::make());
    folder_ = std::filesystem::temp_directory_path() / (folderPrefix + uuid::make());
}

VoiceSelfTestScratch::~VoiceSelfTestScratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    KeychainStore::useScratchService("");
    UserDefaults::overrideStandard(nullptr);
}

bool VoiceSelfTestScratch::waitUntil(double seconds, const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < qint64(seconds * 1000)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

}  // namespace kestrune
