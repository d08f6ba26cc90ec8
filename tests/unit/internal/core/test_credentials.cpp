/*
 * Checks how secrets are sealed and how sealed values are kept in the credentials file. A user ID
 * is turned into a wrap secret, and EncryptSecret uses it with a credential id to produce text of
 * the form v1.nonce.body, which DecryptSecret opens given the same wrap secret and id. The file
 * tests go one level up: they store and fetch API keys by user ID through a JSON object that maps
 * ids to sealed values. A value that cannot be opened and an entry that is absent give different
 * errors. Pinned literals hold both levels to data that already exists on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/json/json.h"
#include "internal/core/credentials.h"
#include "support/temp_config.h"

namespace {

using core::DecryptSecret;
using core::EncryptSecret;

// The secret must come out the same on every call, since a value sealed under it can only be
// opened by deriving it again.
TEST(WrapSecret, IsLowercaseHexOfSixtyFourAndDependsOnTheUser) {
  std::string a = core::WrapSecretFromUserID("u1");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, core::WrapSecretFromUserID("u1"));
  EXPECT_NE(a, core::WrapSecretFromUserID("u2"));
  EXPECT_NE(a, core::WrapSecretFromUserID(""));
}

TEST(SealedValue, RoundTripsWithAFreshNonceEachTime) {
  std::string wrap = core::WrapSecretFromUserID("u1");
  // The binary sample passes its length because a plain C string would stop at the zero byte and
  // leave just "x". The empty sample seals to a body that holds the tag alone.
  for (std::string plain : {std::string("sk-abc"), std::string(), std::string("x\0y\xff", 4), std::string(5000, 'k')}) {
    auto s1 = EncryptSecret(plain, wrap, "apikey:u1");
    auto s2 = EncryptSecret(plain, wrap, "apikey:u1");
    ASSERT_TRUE(s1.has_value() && s2.has_value());
    EXPECT_NE(*s1, *s2);
    EXPECT_TRUE(s1->starts_with("v1."));
    EXPECT_EQ(s1->find_first_of("+/="), std::string::npos) << *s1;  // base64url, no padding
    // Searching for an empty string succeeds at position 0, so the empty sample looks for a byte
    // that base64url text cannot contain.
    EXPECT_EQ(s1->find(plain.empty() ? "\x01" : plain), std::string::npos);
    // nonce: 12 bytes → 16 characters; ciphertext+tag: len+16 bytes.
    auto d1 = s1->find('.'), d2 = s1->find('.', d1 + 1);
    EXPECT_EQ(d2 - d1 - 1, 16u);
    // Unpadded base64 length, rounded up: "sk-abc" gives 6 + 16 = 22 bytes, and (22 * 4 + 2) / 3 =
    // 30 characters. The empty text gives 16 bytes and 22 characters.
    EXPECT_EQ(s1->size() - d2 - 1, ((plain.size() + 16) * 4 + 2) / 3);
    EXPECT_EQ(*DecryptSecret(*s1, wrap, "apikey:u1"), plain);
    EXPECT_EQ(*DecryptSecret(*s2, wrap, "apikey:u1"), plain);
  }
}

TEST(SealedValue, EncryptRefusesMissingInputs) {
  // A wrap secret of nothing but blanks counts as missing, just like an empty one.
  for (auto [wrap, id] : {std::pair{"", "apikey:u"}, std::pair{"  \t", "apikey:u"}, std::pair{"w", ""}}) {
    auto s = EncryptSecret("v", wrap, id);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "missing wrap secret or credential id");
  }
}

TEST(SealedValue, EveryMalformedOrForeignValueFailsTheSameWay) {
  const std::string wrap = core::WrapSecretFromUserID("u1");
  const std::string id = "apikey:u1";
  const std::string good = *EncryptSecret("sk-secret-value", wrap, id);
  auto d1 = good.find('.'), d2 = good.find('.', d1 + 1);
  const std::string nonce = good.substr(d1 + 1, d2 - d1 - 1), body = good.substr(d2 + 1);

  // Each entry breaks one rule of the layout. Four base64 characters carry 3 bytes, so the short
  // nonce decodes to 9 bytes, the long one to 15, and the body "AAAA" to 3, less than the 16-byte
  // tag.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"two parts", "v1." + nonce},
      {"four parts", good + ".x"},
      {"version v2", "v2." + nonce + "." + body},
      {"padded base64", "v1." + nonce + "." + body + "="},
      {"standard alphabet", "v1." + nonce + "." + body + "+/"},
      {"short nonce", "v1." + nonce.substr(0, 12) + "." + body},
      {"long nonce", "v1." + nonce + "AAAA." + body},
      {"body shorter than tag", "v1." + nonce + ".AAAA"},
      {"empty body", "v1." + nonce + "."},
      {"truncated body", "v1." + nonce + "." + body.substr(0, body.size() - 4)},
  };
  // Each character of the body changed in turn (including the last, whose spare bits must stay zero).
  for (size_t i = 0; i < body.size(); ++i) {
    std::string flipped = body;
    // The replacement always differs from the original. The body is 15 + 16 = 31 bytes in 42
    // characters, 252 bits for 248, so the last character has 4 spare bits. If it is 'A', then 'B'
    // alters just those bits, and a lenient decoder would return the same bytes and let the value
    // open.
    flipped[i] = flipped[i] == 'A' ? 'B' : 'A';
    cases.push_back({"changed body char " + std::to_string(i), "v1." + nonce + "." + flipped});
  }
  std::string flippedNonce = nonce;
  // Sixteen characters hold exactly 12 bytes with no spare bits, so a change to any of them gives
  // a different nonce.
  flippedNonce[3] = flippedNonce[3] == 'A' ? 'B' : 'A';
  cases.push_back({"changed nonce", "v1." + flippedNonce + "." + body});

  for (const auto& [name, sealed] : cases) {
    auto r = DecryptSecret(sealed, wrap, id);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().Is(core::ErrCredentialDecrypt())) << name;
    // The text is compared as well as the kind, so a bad layout cannot be told from a failed tag
    // by its message.
    EXPECT_EQ(r.error().message(), "credential decrypt failed") << name;
  }
  // Right form, wrong owner.
  for (auto [w, i] : {std::pair{core::WrapSecretFromUserID("u2"), id}, std::pair{wrap, std::string("apikey:u2")},
                      std::pair{std::string(), id}}) {
    // An empty wrap secret gives the decrypt error here, while EncryptSecret names the missing
    // input.
    auto r = DecryptSecret(good, w, i);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(core::ErrCredentialDecrypt()));
  }
}

// Known answers: a credential sealed once by an earlier build. Round trips
// alone would pass if a constant of the scheme changed, while every stored
// credential became unreadable; these must open with the exact literals.
constexpr const char* kPinnedUser = "u-8231";
constexpr const char* kPinnedKey = "sk-pinned-4f2a9c";
constexpr const char* kPinnedWrap = "e20ae3df3494762100f9566e108622a3b19628c642535bde86a7e091b87e237e";
// Belongs together with the user, key and wrap secret above. Sealing a new value to make a failing
// test pass would turn it into another round trip. The body has 43 characters: 16 key bytes plus
// the 16-byte tag are 32 bytes, and (32 * 4 + 2) / 3 = 43.
constexpr const char* kPinnedSealed = "v1.IOQQYN5578XNHHTT.4hTvGpvlnr4o8FiI5s0r1cXZF01RVBtPwYVuPZZMvcU";

TEST(SealedValue, OpensTheFormatOfEarlierBuilds) {
  // The wrap prefix is a build setting; this pins the default one.
  EXPECT_EQ(core::WrapSecretFromUserID(kPinnedUser), kPinnedWrap);
  // Salt, info prefix, cipher, associated data and layout, independent of the prefix.
  auto opened = DecryptSecret(kPinnedSealed, kPinnedWrap, std::string("apikey:") + kPinnedUser);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, kPinnedKey);
}

// Adds nothing of its own; env_ and dir_ are inherited.
class CredentialFileTest : public TempConfigDir {};

TEST_F(CredentialFileTest, ReadsACredentialFileOfEarlierBuilds) {
  writeFile("credentials", std::string("{\n  \"apikey:u-8231\": \"") + kPinnedSealed + "\"\n}");
  // Only the user ID is passed, so the call has to arrive at both the id "apikey:u-8231" and the
  // matching wrap secret by itself.
  auto key = core::GetEncryptedAPIKey(*env_, kPinnedUser);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(*key, kPinnedKey);
}

TEST_F(CredentialFileTest, PutGetReplaceDeleteAndTheFileLayout) {
  EXPECT_EQ(core::GetCredentialsPath(*env_), path("credentials"));
  // These calls return an error object that tests true on failure, so ASSERT_FALSE means success.
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u1", "sk-one"));
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u2", "sk-two"));
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u1", "sk-one-new"));
  EXPECT_EQ(*core::GetEncryptedAPIKey(*env_, "u1"), "sk-one-new");
  EXPECT_EQ(*core::GetEncryptedAPIKey(*env_, "u2"), "sk-two");

  EXPECT_EQ(modeOf(path("credentials")), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);
  std::string text = readFile("credentials");
  EXPECT_EQ(text.find("sk-"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"apikey:u1\": \"v1.")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  auto parsed = base::Json::parse(text);
  // Three puts for two users leave two entries: the second put for u1 replaced its value.
  EXPECT_EQ(parsed.size(), 2u);

  // Another user's wrap secret cannot open the entry.
  auto foreign = core::GetEncryptedCredential(*env_, "apikey:u1", core::WrapSecretFromUserID("u2"));
  EXPECT_TRUE(foreign.error().Is(core::ErrCredentialDecrypt()));

  ASSERT_FALSE(core::DeleteEncryptedCredential(*env_, "apikey:u1"));
  // Deleting an id that is not there succeeds, and the entry of u2 keeps the file in place.
  ASSERT_FALSE(core::DeleteEncryptedCredential(*env_, "apikey:absent"));
  auto gone = core::GetEncryptedAPIKey(*env_, "u1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(core::ErrCredentialNotFound()));
  EXPECT_EQ(gone.error().message(), "credential not found: apikey:u1");
  ASSERT_FALSE(core::DeleteEncryptedCredential(*env_, "apikey:u2"));
  // Removing the last entry removes the file too, instead of leaving an empty object.
  EXPECT_FALSE(std::filesystem::exists(path("credentials")));
  ASSERT_FALSE(core::DeleteEncryptedCredential(*env_, "apikey:u2"));  // no file at all is fine
}

TEST_F(CredentialFileTest, BadFilesAreReported) {
  struct Case {
    const char* name;
    const char* content;
    std::string want;  // prefix of the error; "" = credential not found
  };
  // One value of a wrong type makes the whole file a parse error, while null, for the file or for
  // a value, and an empty string read as no credential.
  const Case cases[] = {
      {"not json", "{oops", "parse credentials: "},
      {"array", "[\"x\"]", "parse credentials: "},
      {"number value", R"({"apikey:u1":5})", "parse credentials: "},
      {"null file", "null", ""},
      {"empty value", R"({"apikey:u1":""})", ""},
      {"null value", R"({"apikey:u1":null})", ""},
  };
  for (const auto& c : cases) {
    writeFile("credentials", c.content);
    auto r = core::GetEncryptedAPIKey(*env_, "u1");
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(r.error().Is(core::ErrCredentialNotFound())) << c.name;
      EXPECT_EQ(r.error().message(), "credential not found: apikey:u1") << c.name;
    } else {
      EXPECT_TRUE(r.error().message().starts_with(c.want)) << c.name << ": " << r.error().message();
      // An unreadable file is reported, never replaced.
      EXPECT_TRUE(core::PutEncryptedAPIKey(*env_, "u1", "sk").message().starts_with(c.want)) << c.name;
      EXPECT_EQ(readFile("credentials"), c.content) << c.name;
    }
  }
  std::filesystem::remove(path("credentials"));
  // A directory in the file's place makes the read itself fail, even for root, whom permission
  // bits would not stop. The regular file left by the loop has to go first.
  std::filesystem::create_directories(path("credentials"));
  auto r = core::GetEncryptedAPIKey(*env_, "u1");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("read ")) << r.error().message();
}

TEST_F(CredentialFileTest, NullFileCountsAsEmptyForWriting) {
  // Put must start from an empty set here and write an object, not refuse the file as it does an
  // array.
  writeFile("credentials", "null");
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u9", "sk-9"));
  EXPECT_EQ(*core::GetEncryptedAPIKey(*env_, "u9"), "sk-9");
}

}  // namespace
