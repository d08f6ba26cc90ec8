// Runs sign-in commands in-process against the emulated platform: a temporary
// configuration directory, the portal and login-state fakes, an in-memory
// keychain and a fake clock. Every Run uses a new factory, as a new process would.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cmd/root.h"
#include "fakes/login_state_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"
#include "internal/json/json.h"
#include "internal/cmdutil/factory.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"
#include "support/temp_config.h"

namespace signintest {

struct Ran {
  std::string out;
  std::string err;
  int code = 0;  // the exit status the entry point would choose
};

class SignInCommands : public TempConfigDir {
 protected:
  explicit SignInCommands(fakes::PlatformModel::Options o = {.staffCount = 5}) : model(std::move(o)) {}

  void SetUp() override {
    TempConfigDir::SetUp();
    ASSERT_FALSE(server.StartError());
    ASSERT_FALSE(login.StartError());
    model.Install(server);
    env_->Addr.ServerURL = server.BaseURL();
    env_->Addr.OpenPlatformURL = "https://open.example";
    env_->Addr.LoginStateURL = login.BaseURL();
    env_->Addr.LoginOrigin = "https://login.example";
  }

  Ran Run(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false) {
    cmdutil::IOStreams io;
    auto out = std::make_shared<base::StringWriter>();
    auto err = std::make_shared<base::StringWriter>();
    io.In = std::make_shared<base::StringReader>(input);
    io.Out = out;
    io.ErrOut = err;
    io.IsTerminal = terminal;
    factory = cmdutil::NewWith(env_, io, keychain);
    auto root = cmd::NewCmdRoot(*factory);
    base::Error e = root->Execute(args);
    Ran r;
    if (e) r.code = cmd::handleRootError(*factory, e);
    r.out = out->str();
    r.err = err->str();
    return r;
  }

  // The configuration file as JSON (null when absent or unreadable).
  base::Json config() const {
    auto v = base::ParseJson(readFile("config.json"));
    return v ? *v : base::Json();
  }
  bool exists(const std::string& name) const {
    struct stat st {};
    return ::stat(path(name).c_str(), &st) == 0;
  }
  // The message of a JSON error envelope on stderr.
  static std::string envelopeMessage(const std::string& err) {
    size_t open = err.find("{\n");
    if (open == std::string::npos) return "";
    auto v = base::ParseJson(err.substr(open));
    if (!v || !v->contains("error")) return "";
    return (*v)["error"].value("message", "");
  }

  fakes::PlatformModel model;
  fakes::PlatformServer server;
  fakes::LoginStateServer login{{.origin = "https://login.example", .userId = "30001", .username = "boss"}};
  std::shared_ptr<keychain::MemoryKeychain> keychain = std::make_shared<keychain::MemoryKeychain>();
  std::shared_ptr<cmdutil::Factory> factory;
};

}  // namespace signintest
