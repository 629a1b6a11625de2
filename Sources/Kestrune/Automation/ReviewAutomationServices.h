#pragma once
// Hands the review services to the automation action layer: merge confirmations through the
// application's PendingMergeCenter, the merge line of MergeGate, the squash merge, and forge
// access through a ForgeService over the user's accounts.
namespace kestrune {

class ForgeAccountStore;
class ForgeService;

namespace ReviewAutomationServices {

// Registers both services once; `accounts` must live for the rest of the run.
void install(ForgeAccountStore& accounts);
// The application's forge service (ForgeService::application()): the accounts given to
// install(), 20-second requests; nothing before install().
ForgeService* forgeService();

}  // namespace ReviewAutomationServices
}  // namespace kestrune
