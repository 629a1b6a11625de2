#pragma once
// What the voice self-tests run inside: throwaway defaults, keys under a scratch keyring service
// in the session collection, and a scratch folder; all gone when the object goes. The user's
// own preferences and keys are never read or written.
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kestrune {

class UserDefaults;

class VoiceSelfTestScratch {
public:
    explicit VoiceSelfTestScratch(const std::string& folderPrefix);
    ~VoiceSelfTestScratch();
    const std::filesystem::path& folder() const { return folder_; }
    UserDefaults& defaults() { return *defaults_; }

    // Turns the main loop in 0.02 s slices until the condition holds or the time is up.
    static bool waitUntil(double seconds, const std::function<bool()>& condition);

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::filesystem::path folder_;
};

}  // namespace kestrune
