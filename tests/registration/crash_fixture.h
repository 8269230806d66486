// What the registration crash and concurrency tests share: the server loaded
// in the test's process, the registry that a clean registration makes in a
// fresh file (and what unregistration then leaves), and a folder for the
// registry files of the processes the tests start and stop.

#ifndef ZEPRTL_TESTS_REGISTRATION_CRASH_FIXTURE_H_
#define ZEPRTL_TESTS_REGISTRATION_CRASH_FIXTURE_H_

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loaded_server.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_state.h"

class CrashFixture : public LoadedServerTest {
 protected:
  using Lines = std::vector<std::string>;

  void SetUp() override {
    LoadedServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    UseRegistryFile(File("unregistered"));
    ASSERT_EQ(registerServer_(), S_OK);
    ASSERT_EQ(unregisterServer_(), S_OK);
    unregistered_ = DumpAllRoots();
    UseRegistryFile(File("registered"));
    ASSERT_EQ(registerServer_(), S_OK);
    registered_ = DumpAllRoots();
    ASSERT_NE(registered_, unregistered_);
    ZeprtlRegReset();  // closed: the file alone holds the registration
  }

  // Makes `path` a copy of the registry file that holds one registration,
  // private to this user as every registry file must be.
  void CopyRegistered(const std::string& path) const {
    RemoveFile(path);
    WriteFile(path, ReadFile(File("registered")));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }

  // A registry file of this test's folder, named after `name`.
  std::string File(const std::string& name) const {
    return registry_->folder() + "/" + name + ".db";
  }

  // Removes a registry file with its log and shared-memory files.
  static void RemoveFile(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      (void)remove((path + suffix).c_str());
    }
  }

  // Points the platform at the registry file `path` and opens a key in it
  // (which makes the file when it is missing).
  static void OpenRegistryFile(const std::string& path) {
    UseRegistryFile(path);
    HKEY software = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software),
        ERROR_SUCCESS);
    RegCloseKey(software);
  }

  // The registry file `path` after a process that wrote to it was killed:
  // when it exists it is sound, the platform opens it, and one registration
  // then gives exactly what a clean registration gives.
  void CheckRecovers(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) {
      ASSERT_EQ(IntegrityVerdict(path), "ok");
    }
    ASSERT_NO_FATAL_FAILURE(OpenRegistryFile(path));
    ASSERT_EQ(registerServer_(), S_OK);
    ASSERT_EQ(DumpAllRoots(), registered_);
    ZeprtlRegReset();
  }

  Lines registered_;    // every root after one registration into a fresh file
  Lines unregistered_;  // and after the unregistration that followed it
};

#endif  // ZEPRTL_TESTS_REGISTRATION_CRASH_FIXTURE_H_
