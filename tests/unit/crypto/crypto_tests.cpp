/*
 * Checks the encryption helpers behind notes and images: sealing under a data key, wrapping that
 * data key under another key, deriving a key from a passphrase, and writing a recovery secret as
 * text a person can type. A note is sealed together with its binding, so key and binding must both
 * match when it is opened. The tests for sealing and wrapping prove the round trip first, then
 * change one input at a time and expect a refusal. Keys and salts are drawn anew on each run, so
 * results are compared with one another and not with stored ciphertexts.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/commands/crypto/data_key.hpp"
#include "core/commands/crypto/note_envelope.hpp"
#include "core/commands/crypto/recovery_key.hpp"
#include "core/commands/crypto/sodium_text.hpp"

namespace tovalnex::crypto {
namespace {

// Accented text puts multi-byte UTF-8 through the seal, and the last member is filled here because
// the other round trip leaves it out.
const NoteFields kFields{"Chợ sáng", "<p>mua rau muống</p>", "text", "https://h/api/v1/files/a.png"};
// Handed to both seal_note and open_note. The refusal table below changes its three members one by
// one.
const NoteBinding kBinding{"note-1", "2026-12-14 20:01:48", false};

TEST(NoteEnvelope, RoundTripsEveryField) {
  const std::string key = fresh_data_key();
  const std::string sealed = seal_note(kFields, key, kBinding);
  EXPECT_TRUE(looks_like_envelope(sealed));
  EXPECT_EQ(sealed.find("rau"), std::string::npos);
  auto opened = open_note(sealed, key, kBinding);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, kFields);

  // Empty strings must come back empty and an absent last field absent, so the envelope has to
  // tell "no value" from a value.
  NoteFields plain{"", "", "checklist", std::nullopt};
  auto again = open_note(seal_note(plain, key, kBinding), key, kBinding);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, plain);
}

// Equal inputs must not give equal envelopes, or whoever stores them could see that a note had not
// changed. The nonce part of the envelope is what varies.
TEST(NoteEnvelope, TwoSealsOfOneNoteDiffer) {
  const std::string key = fresh_data_key();
  EXPECT_NE(seal_note(kFields, key, kBinding), seal_note(kFields, key, kBinding));
}

// Every way the server (or whoever holds its disk) could hand back something else.
TEST(NoteEnvelope, RefusesWhatWasNotSealedSo) {
  const std::string key = fresh_data_key();
  const std::string sealed = seal_note(kFields, key, kBinding);
  // The envelope is colon-separated: scheme, version, key id, nonce, ciphertext. This rebuilds
  // everything up to the nonce, so the rows below can cut or replace the text at a known place.
  const std::string prefix = "tvx-e2ee:1:" + key_id(key) + ":";
  std::string flipped = sealed;
  // Base64 padding takes at most the last two characters, so the third from the end is a data
  // symbol. Choosing between 'A' and 'B' makes sure that the text really changes.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string envelope;
    NoteBinding binding;
    std::string key;
  };
  // Each row spoils one thing and keeps the rest valid, so a refusal points at that one check.
  // "tvx-e2ee:1" is 10 characters long, hence substr(10) keeps everything from the colon before
  // the key id when scheme or version is replaced. The binding rows leave the envelope untouched
  // and differ only in what the caller claims about it.
  const Case cases[] = {
      {"another key", sealed, kBinding, fresh_data_key()},
      {"a changed byte", flipped, kBinding, key},
      {"truncated in the ciphertext", sealed.substr(0, sealed.size() - 8), kBinding, key},
      {"truncated before the nonce", prefix, kBinding, key},
      {"truncated in the prefix", "tvx-e2ee:1", kBinding, key},
      {"another version", "tvx-e2ee:2" + sealed.substr(10), kBinding, key},
      {"another scheme", "plain:1" + sealed.substr(10), kBinding, key},
      {"empty", "", kBinding, key},
      {"a plain note", "<p>mua rau</p>", kBinding, key},
      {"another id", sealed, {"note-2", kBinding.updated_at, false}, key},
      {"another updated_at", sealed, {kBinding.id, "2026-12-14 20:01:49", false}, key},
      {"a tombstone's flag", sealed, {kBinding.id, kBinding.updated_at, true}, key},
      {"nonce not base64", prefix + "!!!!:" + sealed.substr(sealed.rfind(':') + 1), kBinding, key},
  };
  for (const Case& c : cases) EXPECT_FALSE(open_note(c.envelope, c.key, c.binding).ok()) << c.what;
}

// The reverse of the tombstone row above: sealed with the flag set, the note opens with the flag
// set and not without it. The two bindings are otherwise equal, so the flag alone decides.
TEST(NoteEnvelope, ADeletedVersionDoesNotOpenAsALiveOne) {
  const std::string key = fresh_data_key();
  const NoteBinding deleted{"note-1", "2026-12-14 20:01:48", true};
  const std::string sealed = seal_note(kFields, key, deleted);
  EXPECT_TRUE(open_note(sealed, key, deleted).ok());
  EXPECT_FALSE(open_note(sealed, key, kBinding).ok());
}

TEST(ImageCipher, RoundTripsAndRefusesChanges) {
  const std::string key = fresh_data_key();
  // The explicit length 8 takes exactly the PNG signature; the filler brings the image to 308
  // bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'x');
  const std::string sealed = seal_image(png, key);
  EXPECT_TRUE(looks_like_encrypted_image(sealed));
  EXPECT_EQ(sealed.find("PNG"), std::string::npos);
  auto opened = open_image(sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, png);

  std::string changed = sealed;
  // Flips the lowest bit of the last byte, the smallest change there can be.
  changed.back() ^= 1;
  EXPECT_FALSE(open_image(changed, key).ok());
  EXPECT_FALSE(open_image(sealed, fresh_data_key()).ok());
  EXPECT_FALSE(open_image(sealed.substr(0, 40), key).ok());
  // An image that was never sealed is an error and is not passed through as it is.
  EXPECT_FALSE(open_image(png, key).ok());
}

// The third argument is a label that has to be the same for wrapping and unwrapping. With the
// right wrapper but "recovery" instead of "passphrase" nothing is unwrapped, so a key wrapped for
// one purpose cannot be presented for the other.
TEST(DataKey, WrapsUnderEitherKeyAndRefusesTheWrongOne) {
  const std::string data = fresh_data_key();
  const std::string wrapper = fresh_data_key();
  const std::string wrapped = wrap_data_key(data, wrapper, "passphrase");
  auto unwrapped = unwrap_data_key(wrapped, wrapper, "passphrase");
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(*unwrapped, data);
  EXPECT_FALSE(unwrap_data_key(wrapped, fresh_data_key(), "passphrase"));
  EXPECT_FALSE(unwrap_data_key(wrapped, wrapper, "recovery"));
  std::string changed = wrapped;
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unwrap_data_key(changed, wrapper, "passphrase"));
  EXPECT_FALSE(unwrap_data_key("", wrapper, "passphrase"));
}

TEST(PassphraseKey, SamePassphraseAndSaltGiveTheSameKey) {
  const KdfParams params = fresh_kdf_params();
  auto first = derive_passphrase_key("trời xanh mây trắng", params);
  auto second = derive_passphrase_key("trời xanh mây trắng", params);
  // Differs from the first passphrase only in the case of its last letter.
  auto other = derive_passphrase_key("trời xanh mây trắnG", params);
  ASSERT_TRUE(first.ok() && second.ok() && other.ok());
  EXPECT_EQ(first->size(), kDataKeyBytes);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, *other);
  // A second call brings another salt, so the same passphrase must now lead to a different key.
  KdfParams salted = fresh_kdf_params();
  EXPECT_NE(*derive_passphrase_key("trời xanh mây trắng", salted), *first);
}

TEST(PassphraseKey, RefusesParametersWeakerThanTheMinimum) {
  KdfParams few_passes = fresh_kdf_params();
  few_passes.passes = 2;
  KdfParams little_memory = fresh_kdf_params();
  // Just 1024 bytes under the minimum, to pin the boundary.
  little_memory.memory_bytes = kMinMemoryBytes - 1024;
  EXPECT_EQ(derive_passphrase_key("x", few_passes).error(), kWeakKdf);
  EXPECT_EQ(derive_passphrase_key("x", little_memory).error(), kWeakKdf);

  // As they come from the server.
  Json weak = fresh_kdf_params().to_json();
  // The minimum is enforced on reading as well, so a server cannot talk the client into a cheap
  // derivation; the error is the same one that derive_passphrase_key gives.
  weak["passes"] = 1;
  EXPECT_EQ(KdfParams::from_json(weak).error(), kWeakKdf);
  weak = fresh_kdf_params().to_json();
  weak["memory"] = 8 * 1024 * 1024;
  EXPECT_EQ(KdfParams::from_json(weak).error(), kWeakKdf);
}

TEST(PassphraseKey, ParametersReadBackAndHostileOnesAreRefused) {
  const KdfParams params = fresh_kdf_params();
  auto back = KdfParams::from_json(params.to_json());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->passes, params.passes);
  EXPECT_EQ(back->memory_bytes, params.memory_bytes);
  EXPECT_EQ(back->salt, params.salt);

  // Starts from valid parameters and replaces one field, so every row built with it has a single
  // reason to be refused.
  const auto changed = [&](const char* field, Json value) {
    Json out = params.to_json();
    out[field] = std::move(value);
    return out;
  };
  // Covers wrong JSON shapes, wrong field types and numbers out of range. Excessive costs are
  // refused too, since they would tie up the client: 1000 passes, or 64 GiB of memory. That
  // product needs the 64-bit operand, as 68719476736 does not fit in an int.
  const Json hostile[] = {
      Json(nullptr),
      Json::array(),
      changed("alg", "argon2i13"),
      changed("passes", "3"),
      changed("passes", 1000),
      changed("memory", std::uint64_t{64} * 1024 * 1024 * 1024),
      changed("memory", -1),
      changed("salt", "c2hvcnQ="),
      changed("salt", 7),
  };
  for (const Json& value : hostile) EXPECT_FALSE(KdfParams::from_json(value).ok()) << value.dump();
}

TEST(RecoveryKey, FormatsAsGroupsAndParsesBack) {
  const RecoveryKey key = fresh_recovery_key();
  const std::string text = format_recovery_key(key);
  ASSERT_EQ(text.size(), 47U);  // 8 groups of 5 and 7 dashes
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each group takes six positions with its dash, which puts the dashes at 5, 11, 17 and so on
    // up to 41.
    if (i % 6 == 5) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) ||
                  std::isupper(static_cast<unsigned char>(text[i])))
          << text;
    }
  }
  auto parsed = parse_recovery_key(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->secret, key.secret);
  EXPECT_EQ(recovery_wrapping_key(*parsed), recovery_wrapping_key(key));
  EXPECT_NE(recovery_wrapping_key(fresh_recovery_key()), recovery_wrapping_key(key));
}

TEST(RecoveryKey, ReadsWhatPeopleTypeAndRefusesMistakes) {
  // A constant secret gives the same text on every run, so the edits below always hit the same
  // characters.
  const RecoveryKey key{std::string(kRecoverySecretBytes, '\0')};
  const std::string text = format_recovery_key(key);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = text;
  for (char& c : spaced)
    if (c == '-') c = ' ';
  std::string nodash;
  for (const char c : text)
    if (c != '-') nodash.push_back(c);
  std::string with_o = text;
  with_o[0] = 'O';  // the secret's first digit is 0
  std::string typo = text;
  // Length and alphabet stay valid here, so the mistake can be noticed only if the text carries
  // some redundancy beyond the secret.
  typo[3] = typo[3] == '7' ? '8' : '7';

  struct Case {
    std::string text;
    bool reads;
  };
  // Case and separators do not matter, and 'O' counts as zero. The 'U' row puts its letter at
  // index 5, where the first dash stood; a space there is accepted, a letter is not.
  const Case cases[] = {
      {text, true},
      {lower, true},
      {spaced, true},
      {with_o, true},
      {nodash, true},
      {typo, false},
      {text.substr(0, text.size() - 1), false},
      {text + "0", false},
      {text.substr(0, 5) + "U" + text.substr(6), false},
      {"", false},
      {"xin chào", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_recovery_key(c.text).has_value(), c.reads) << c.text;
}

// The id stands readable in the envelope's prefix, so it must be short, the same for the same key
// and different between keys.
TEST(KeyId, NamesTheKeyWithoutShowingIt) {
  const std::string key = fresh_data_key();
  EXPECT_EQ(key_id(key).size(), 16U);
  EXPECT_EQ(key_id(key), key_id(key));
  EXPECT_NE(key_id(key), key_id(fresh_data_key()));
}

}  // namespace
}  // namespace tovalnex::crypto
