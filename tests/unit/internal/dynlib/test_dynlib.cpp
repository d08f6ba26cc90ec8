#include "internal/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

namespace base::dynlib {
namespace {

TEST(Dynlib, MissingLibraryIsAnErrorNamingIt) {
  static const char* const kNames[] = {"plovex_nothing"};
  Library lib("libplovex-missing.so.0", kNames);
  Error first = lib.Load();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.message().rfind("load libplovex-missing.so.0: ", 0), 0u) << first.message();
  EXPECT_NE(first.message().find("No such file"), std::string::npos) << first.message();
  EXPECT_FALSE(lib.Ready());
  // Not retried: the same answer every time.
  EXPECT_EQ(lib.Load().message(), first.message());
}

TEST(Dynlib, MissingSymbolIsAnErrorNamingIt) {
  static const char* const kNames[] = {"curl_easy_init", "curl_plovex_no_such_function"};
  Library lib("libcurl.so.4", kNames);
  Error err = lib.Load();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("load libcurl.so.4: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("curl_plovex_no_such_function"), std::string::npos) << err.message();
  EXPECT_FALSE(lib.Ready());
}

// Every library the program opens is there with every symbol it is asked for.
TEST(Dynlib, EveryLibraryOfTheProgramLoads) {
  for (Library* lib : {&Curl(), &Secret(), &Jq(), &Archive(), &Mosquitto()}) {
    Error err = lib->Load();
    EXPECT_FALSE(err) << lib->Soname() << ": " << err.message();
    EXPECT_TRUE(lib->Ready()) << lib->Soname();
  }
}

// The program's own forwarders reach the real library: a list built through
// them reads back, and the variadic option setter passes each kind of value.
TEST(Dynlib, ForwardersCallTheLoadedLibrary) {
  ASSERT_FALSE(Curl().Load());
  EXPECT_TRUE(Curl().Ready());
  curl_slist* list = curl_slist_append(nullptr, "A: 1");
  list = curl_slist_append(list, "B: 2");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "A: 1");
  EXPECT_STREQ(list->next->data, "B: 2");
  curl_slist_free_all(list);

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1500L), CURLE_OK);                  // long
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/x"), CURLE_OK);        // pointer
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);  // off_t
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PROXY_SSLCERT_BLOB, nullptr), CURLE_OK);        // blob
  char* url = nullptr;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  EXPECT_STREQ(url, "http://127.0.0.1:9/x");
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  curl_easy_cleanup(easy);
}

}  // namespace
}  // namespace base::dynlib
