#include <string>
#include <vector>

#include "CommandLineClient.h"
#include "Support/AppPaths.h"

int main(int argc, char** argv) {
    kestrune::AppPaths::useSharedRootUnlessSet();
    return kestrune::cli::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
