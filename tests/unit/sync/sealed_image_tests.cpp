// Sealed images of an encrypted account: which addresses are ever fetched, and what a download
// must be before it reaches the images folder.
#include <gtest/gtest.h>

#include "core/commands/crypto/data_key.hpp"
#include "core/commands/crypto/note_envelope.hpp"
#include "core/commands/sync/sealed_images.hpp"

namespace tovalnex {
namespace {

// Just the eight signature bytes are those of a real PNG; the rest is no valid chunk. The type
// must therefore be told from the signature, without decoding the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR pixels";
// The accepted form: 32 lowercase hex digits and the .tvx ending. The table below breaks one part
// of it at a time.
const std::string kName = "0123456789abcdef0123456789abcdef.tvx";

TEST(SealedImageName, OnlyTheConfiguredServersSealedFiles) {
  const std::string base = "http://127.0.0.1:8787/api";
  struct Case {
    std::string url;
    bool taken;
  };
  // The address must be the base, then /v1/files/, then the bare name and nothing after it. The
  // last row shows why the base has to end at a slash: "/apix/v1/files/" begins with the same text
  // as "/api" but is another path.
  const Case cases[] = {
      {base + "/v1/files/" + kName, true},
      {"https://notes.example/api/v1/files/" + kName, false},  // another server
      {"http://127.0.0.1:8788/api/v1/files/" + kName, false},  // another port
      {base + "/v1/files/0123456789abcdef0123456789abcdef.png", false},
      {base + "/v1/files/0123456789ABCDEF0123456789ABCDEF.tvx", false},
      {base + "/v1/files/0123456789abcdef.tvx", false},
      {base + "/v1/files/../files/" + kName, false},
      {base + "/v1/files/" + kName + "?x=1", false},
      {base + "/v1/files/" + kName + "#x", false},
      {base + "/other/" + kName, false},
      {base + "x/v1/files/" + kName, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sealed_image_name(c.url, base).has_value(), c.taken) << c.url;
  }
  EXPECT_EQ(sealed_image_name(base + "/v1/files/" + kName, base), kName);
  // With an empty base every address begins with the base, so a relative path would pass. No
  // configured server must mean no sealed image.
  EXPECT_FALSE(sealed_image_name("/v1/files/" + kName, ""));
}

TEST(OpenDownloadedImage, OpensOnlyAnUnchangedImageSealedWithTheKey) {
  const std::string key = crypto::fresh_data_key();
  const std::string sealed = crypto::seal_image(kPng, key);
  auto opened = open_downloaded_image(sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->bytes, kPng);
  EXPECT_EQ(opened->extension, "png");

  std::string tampered = sealed;
  // XOR with 1 flips one bit, so the byte is certain to differ whatever the sealing produced.
  tampered[tampered.size() - 3] ^= 0x01;
  // The content alone fills the bound. It is no image either, so the expected kTooLarge shows that
  // size is judged before the kind of content.
  std::string oversize = crypto::seal_image(std::string(kMaxSealedImageBytes, 'x'), key);
  struct Case {
    const char* what;
    std::string bytes;
    std::string key;
    const char* error;
  };
  const Case cases[] = {
      {"another key", sealed, crypto::fresh_data_key(), sealed_image_texts::kUnreadable},
      {"one byte changed", tampered, key, sealed_image_texts::kUnreadable},
      {"truncated", sealed.substr(0, sealed.size() - 1), key, sealed_image_texts::kUnreadable},
      {"the bare image", kPng, key, sealed_image_texts::kUnreadable},
      {"over the bound", oversize, key, sealed_image_texts::kTooLarge},
      {"no image inside", crypto::seal_image("<svg onload=alert(1)>", key), key, sealed_image_texts::kNotImage},
  };
  for (const Case& c : cases) {
    auto refused = open_downloaded_image(c.bytes, c.key);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what;
  }
}

TEST(SealedUpload, SealsThePagesDataUrl) {
  const std::string key = crypto::fresh_data_key();
  auto sent = sealed_upload_base64("data:image/png;base64,iVBORw0KGgpJSERSIHBpeGVscw==", key);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->find("iVBORw0KGgo"), std::string::npos);
  // The @ sign is not in the base64 alphabet, so there is nothing to seal and an error comes back.
  EXPECT_FALSE(sealed_upload_base64("data:image/png;base64,@@@", key).ok());
}

}  // namespace
}  // namespace tovalnex
