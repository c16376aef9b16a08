// Answer to an environment request before plans are chosen for it: the
// request with its package's settings.
#include "keyboard/PackageConfigsDir.h"

void PackageConfigs::loadConfig(KeyboardEnv env) {
  if (env.packageName.empty()) return;
  zeph::EnvironmentCache answer;
  static_cast<KeyboardEnv&>(answer) = env;
  readPackageSetting(env.packageName, answer.setting);
  if (env.callback) env.callback(answer);
}
