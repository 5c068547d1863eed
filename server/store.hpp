#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tovalnex::server {

// Times are whole seconds since the Unix epoch, UTC.
using Seconds = std::int64_t;

// A sent note's created_at when the device did not send one (the server's clock then stands in).
inline constexpr std::int64_t kCreatedAtNotSent = -1;

// A note as the server keeps it. `updated_at` is the client's time of the change (second
// precision, as the client sends it); `changed_at` is the server's own clock when it stored it.
struct StoredNote {
  std::string client_id;
  std::string title;
  std::string content;
  std::string note_type;
  std::optional<std::string> image_url;
  Seconds updated_at = 0;
  Seconds created_at = 0;
  bool is_deleted = false;
  Seconds changed_at = 0;
};

// A note's identity and version, enough to decide whether a sent note is newer.
struct NoteVersion {
  std::string client_id;
  Seconds updated_at = 0;
  Seconds created_at = 0;
};

struct User {
  std::int64_t id = 0;
  std::string name;
  Seconds created_at = 0;
  std::optional<Seconds> revoked_at;
};

// An account's end-to-end encryption: whether it is on, and what its devices stored to share the
// data key (a JSON object the server keeps as text and never reads into: the wrapped keys and
// the key-derivation parameters).
struct AccountKeys {
  bool encrypted = false;
  std::optional<std::string> key_material;
};

struct StoredImage {
  std::int64_t user_id = 0;
  std::string media_type;
  // The image itself when the database holds it; otherwise it is a file in the files folder.
  std::optional<std::string> bytes;
};

// How much one pull may bring: at most this many notes, or bytes of their titles and contents,
// except that a second's changes always travel together (see PageCut).
struct PullLimit {
  std::size_t notes = SIZE_MAX;
  std::size_t bytes = SIZE_MAX;
};

// The notes of a pull, and where it stopped short: when `through` is set, every note changed up to
// that second is among them and the rest changed later, so the next pull goes on from the second
// after it.
struct PullPage {
  std::vector<StoredNote> notes;
  std::optional<Seconds> through;
};

// Where a page of a pull ends. Fed the notes wanted in the order of changed_at, it takes each until
// the limit is reached, then the rest of that second, and stops at the first note of a later
// second. A page never ends inside a second: a mark has one-second precision, and a next pull from
// within it would bring the same notes again, for good when one second holds more than a page.
class PageCut {
 public:
  explicit PageCut(PullLimit limit) : limit_(limit) {}
  // False when this note, and every later one, is left for the next pull.
  bool take(Seconds changed_at, std::size_t bytes);
  std::optional<Seconds> through() const { return stopped_ ? std::optional<Seconds>(last_) : std::nullopt; }

 private:
  PullLimit limit_;
  std::size_t notes_ = 0;
  std::size_t bytes_ = 0;
  Seconds last_ = 0;
  bool full_ = false;
  bool stopped_ = false;
};

// One transaction on the notes of one user. Its first step locks the user, so that two requests
// of the same user run one after the other and every change gets a clock reading at least as late
// as any change committed before it. Dropping it without commit() rolls back.
class UserTransaction {
 public:
  virtual ~UserTransaction() = default;
  // The user's clock: the latest server time given to a change of this user's notes.
  virtual Seconds clock() const = 0;
  // The versions of those of `client_ids` the user has (in no set order): a sync reads what it was
  // sent, never the whole account.
  virtual Result<std::vector<NoteVersion>> versions(const std::vector<std::string>& client_ids) = 0;
  virtual Result<std::optional<StoredNote>> note(const std::string& client_id) = 0;
  // Inserts or replaces the note (by client_id).
  virtual Status put(const StoredNote& note) = 0;
  // put() of each note in order (of one client_id twice, the later one stays), in as few round
  // trips to the database as its size allows.
  virtual Status put_many(const std::vector<StoredNote>& notes) = 0;
  // Every note whose changed_at is at or after `since` (in the order of changed_at, then client_id)
  // that `wanted`, given its client_id and updated_at, keeps, as far as `limit` lets a page go
  // (PageCut). Only the notes kept are read whole: a client that already holds most of what
  // changed costs no reading of their texts.
  using NoteFilter = std::function<bool(const std::string& client_id, Seconds updated_at)>;
  virtual Result<PullPage> changed_since(Seconds since, const NoteFilter& wanted, PullLimit limit) = 0;
  virtual Result<AccountKeys> keys() = 0;
  // Turns encryption on for the account and keeps `key_material`.
  virtual Status set_keys(const std::string& key_material) = 0;
  // Empties the title, content and image of every tombstone of the account: a deleted note keeps
  // nothing to read.
  virtual Status blank_tombstones() = 0;
  // Store::add_image for this user, inside the transaction: an upload judged by the account's keys
  // as read here cannot be overtaken by a change of them.
  virtual Status add_image(const std::string& name, const std::string& media_type, std::int64_t size, Seconds now,
                           std::optional<std::string_view> bytes) = 0;
  // Records `now` as the user's clock and commits.
  virtual Status commit(Seconds now) = 0;
};

// The server's storage. Every method may be called from any thread at any time.
class Store {
 public:
  virtual ~Store() = default;

  // Fails when the name is taken (revoked accounts keep their name).
  virtual Status add_user(const std::string& name, const std::string& token_hash, Seconds now, bool encrypted) = 0;
  virtual Result<std::vector<User>> users() = 0;
  // Fails when no active account has that name.
  virtual Status revoke_user(const std::string& name, Seconds now) = 0;
  // The active account whose token has this hash.
  virtual Result<std::optional<std::int64_t>> user_by_token(const std::string& token_hash) = 0;

  virtual Result<std::unique_ptr<UserTransaction>> begin(std::int64_t user_id) = 0;
  // Read outside a transaction: whether a request needs the rules of an encrypted account.
  virtual Result<AccountKeys> account(std::int64_t user_id) = 0;
  // Rewrites the notes so that no freed page keeps text that was replaced or blanked (SQLite:
  // checkpoint, VACUUM, checkpoint; PostgreSQL: VACUUM FULL of the notes table).
  virtual Status compact() = 0;

  // `bytes`: the image, kept in the database; nothing when it is written to a file.
  virtual Status add_image(const std::string& name, std::int64_t user_id, const std::string& media_type,
                           std::int64_t size, Seconds now, std::optional<std::string_view> bytes) = 0;
  virtual Result<std::optional<StoredImage>> image(const std::string& name) = 0;

  // How many transactions begun on the calling thread were lost before their commit: their
  // connection broke (PostgreSQL restarted, or an administrator ended the session), and the
  // database rolled them back. begin() and the single-statement calls above retry a connection
  // found dead by themselves; a transaction lost halfway needs its request to run again.
  virtual std::uint64_t lost_transactions() const { return 0; }
};

// Opens (and creates or migrates) the store: a postgresql:// or postgres:// URL selects
// PostgreSQL, anything else is an SQLite database file.
Result<std::unique_ptr<Store>> open_store(const std::string& location);

bool is_postgres_location(const std::string& location);

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path);
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url);

// The schema, one entry per version; both backends run the same statements (types that both
// understand), each version in one transaction with its number written to schema_version.
const std::vector<std::vector<std::string>>& schema_migrations();

}  // namespace tovalnex::server
