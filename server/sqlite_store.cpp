/*
 * Keeps accounts, notes and images in one SQLite database through a single connection. SqliteStore
 * owns that connection, its mutex and a cache of prepared statements; a call locks the mutex, gets
 * a statement from prepare() and runs it through a Use, which resets it for the next caller.
 * begin() moves the mutex lock and an open write transaction into a SqliteTransaction, which works
 * on one user's notes and holds the lock until it is destroyed. Until then its thread must not
 * call the store's own locking methods, since the mutex is not recursive. open() configures the
 * connection and migrates the schema before handing the store out.
 */
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "server/store.hpp"

namespace tovalnex::server {
namespace {

class SqliteStore;

// A cached prepared statement, reset and unbound when the use ends.
class Use {
 public:
  // The cache holds one statement per SQL text, so two live Uses of the same text would share
  // bindings and position. Callers end one Use, often with an inner block, before the same text is
  // used again.
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Use() {
    // Resetting ends the statement's read and lets it run again, but it keeps the bindings.
    // Clearing them as well drops the pointers into the caller's strings and keeps an old value
    // from leaking into a later use.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  Use& text(int index, const std::string& value) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must outlive the
    // last step() of this Use; a temporary would dangle. Passing the size keeps embedded zero
    // bytes, and an empty string is stored as empty text, not NULL.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Use& optional_text(int index, const std::optional<std::string>& value) {
    if (value) return text(index, *value);
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  Use& integer(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Use& optional_blob(int index, std::optional<std::string_view> value) {
    if (!value) {
      sqlite3_bind_null(stmt_, index);
    } else {
      // A zero-length blob needs a pointer that is not null, or SQLite stores NULL.
      sqlite3_bind_blob64(stmt_, index, value->empty() ? "" : value->data(), value->size(), SQLITE_STATIC);
    }
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is an error.
  int step() { return sqlite3_step(stmt_); }

  std::string column_text(int column) const {
    // The text is fetched before its length because fetching may convert the value and so change
    // the byte count. The pointer lasts only until the next step or reset, hence the copy. NULL
    // comes back as an empty string; column_optional_text() tells the two apart.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::optional<std::string> column_optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return column_text(column);
  }
  std::int64_t column_integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<std::string> column_optional_blob(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // SQLite returns a null pointer for a zero-length blob too. As NULL was ruled out above, that
    // case becomes an empty string and not a missing value.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  // Borrowed from the store's statement cache, which finalizes it; a Use only resets it.
  sqlite3_stmt* stmt_;
};

// read_note() reads these columns by position, so a change of order or number here must be made
// there too.
constexpr const char* kNoteColumns =
    "client_id, title, content, note_type, image_url, updated_at, created_at, is_deleted, changed_at";

StoredNote read_note(const Use& row) {
  StoredNote note;
  note.client_id = row.column_text(0);
  note.title = row.column_text(1);
  note.content = row.column_text(2);
  note.note_type = row.column_text(3);
  note.image_url = row.column_optional_text(4);
  note.updated_at = row.column_integer(5);
  note.created_at = row.column_integer(6);
  note.is_deleted = row.column_integer(7) != 0;
  note.changed_at = row.column_integer(8);
  return note;
}

// One connection for the whole server, used by one request at a time: SQLite lets one writer in at
// a time anyway, and BEGIN IMMEDIATE keeps other processes (the user command) out meanwhile.
class SqliteStore final : public Store {
 public:
  // Statements are finalized first because sqlite3_close_v2 puts off the real close while any
  // remain. After a failed open the handle may be null, which it accepts. A SqliteTransaction
  // keeps a plain pointer to the store and a lock on its mutex, so each must be gone before this
  // runs.
  ~SqliteStore() override {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  static Result<std::unique_ptr<Store>> open(const std::string& path) {
    auto store = std::unique_ptr<SqliteStore>(new SqliteStore());
    int rc = sqlite3_open_v2(path.c_str(), &store->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually leaves a handle even when opening fails, and it carries the fuller message;
      // without one, only the code can be put into words. The store's destructor closes the handle
      // on this return.
      std::string text = store->db_ ? sqlite3_errmsg(store->db_) : sqlite3_errstr(rc);
      return make_error("cannot open the database " + path + ": " + text);
    }
    // In milliseconds: a statement that meets another process's lock retries for up to ten seconds
    // before it fails as busy.
    sqlite3_busy_timeout(store->db_, 10000);
    // A database this process may read but not write would open and then fail every request:
    // SQLite opens a file it may not write read-only without a word, and a folder it may not
    // write stops it only at the first write (WAL keeps two files beside the database). Both are
    // refused here, by the mode SQLite chose and by the write migrate() always makes.
    const auto read_only = [&path] {
      // Only the file name goes into the hint: for /data/notes.db it speaks of notes.db-wal and
      // notes.db-shm.
      const std::string name = std::filesystem::path(path).filename().string();
      return make_error("the database " + path +
                        " is read-only to this user; the server must be able to write it and " + "to create " + name +
                        "-wal and " + name + "-shm beside it (check the owner and mode of the " +
                        "file and its folder)");
    };
    if (sqlite3_db_readonly(store->db_, "main") == 1) return read_only();
    // WAL: readers never wait for the writer; synchronous FULL: an acknowledged commit survives a
    // power cut, not only a crash of the process.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
      if (Status done = store->exec(pragma); !done) {
        if (store->refused_as_read_only_) return read_only();
        return std::move(done).take_error();
      }
    }
    if (Status migrated = store->migrate(); !migrated) {
      if (store->refused_as_read_only_) return read_only();
      return std::move(migrated).take_error();
    }
    return std::unique_ptr<Store>(std::move(store));
  }

  // The lookup and the insert share one write transaction, so no other process can take the name
  // or the id in between. Each early return drops the guard, which rolls back before the mutex is
  // released.
  Status add_user(const std::string& name, const std::string& token_hash, Seconds now, bool encrypted) override {
    std::lock_guard lock(mutex_);
    TOVALNEX_TRY(auto guard, immediate());
    {
      // Looking first gives a readable message in place of a raw UNIQUE constraint error. Revoked
      // accounts are still rows, so their names count as taken.
      Use taken(prepare("SELECT 1 FROM users WHERE name = ?1"));
      taken.text(1, name);
      int rc = taken.step();
      if (rc == SQLITE_ROW) return make_error("an account named " + name + " already exists");
      if (rc != SQLITE_DONE) return failure("add_user");
    }
    Use insert(
        prepare("INSERT INTO users (id, name, token_hash, created_at, encrypted) "
                "VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM users), ?1, ?2, ?3, ?4)"));
    insert.text(1, name).text(2, token_hash).integer(3, now).integer(4, encrypted ? 1 : 0);
    if (insert.step() != SQLITE_DONE) return failure("add_user");
    return guard.commit();
  }

  Result<std::vector<User>> users() override {
    std::lock_guard lock(mutex_);
    Use query(prepare("SELECT id, name, created_at, revoked_at FROM users ORDER BY name"));
    std::vector<User> users;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
      User user{query.column_integer(0), query.column_text(1), query.column_integer(2), std::nullopt};
      if (!query.column_is_null(3)) user.revoked_at = query.column_integer(3);
      users.push_back(std::move(user));
    }
    if (rc != SQLITE_DONE) return failure("users");
    return users;
  }

  Status revoke_user(const std::string& name, Seconds now) override {
    std::lock_guard lock(mutex_);
    // The revoked_at IS NULL condition keeps the first revocation time: revoking again matches no
    // row and is reported like an unknown name.
    Use update(prepare("UPDATE users SET revoked_at = ?2 WHERE name = ?1 AND revoked_at IS NULL"));
    update.text(1, name).integer(2, now);
    if (update.step() != SQLITE_DONE) return failure("revoke_user");
    // sqlite3_changes counts the rows of the connection's latest write, so it must be read while
    // mutex_ still keeps other writes away.
    if (sqlite3_changes(db_) == 0) return make_error("no active account named " + name);
    return {};
  }

  Result<std::optional<std::int64_t>> user_by_token(const std::string& token_hash) override {
    std::lock_guard lock(mutex_);
    Use query(prepare("SELECT id FROM users WHERE token_hash = ?1 AND revoked_at IS NULL"));
    query.text(1, token_hash);
    int rc = query.step();
    if (rc == SQLITE_ROW) return std::optional<std::int64_t>(query.column_integer(0));
    if (rc != SQLITE_DONE) return failure("user_by_token");
    // An unknown or revoked token is an empty result, not an error; errors are kept for a database
    // that failed.
    return std::optional<std::int64_t>();
  }

  Result<std::unique_ptr<UserTransaction>> begin(std::int64_t user_id) override;

  Result<AccountKeys> account(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    return read_account(user_id);
  }

  // Called with mutex_ held.
  Result<AccountKeys> read_account(std::int64_t user_id) {
    Use query(prepare("SELECT encrypted, key_material FROM users WHERE id = ?1"));
    query.integer(1, user_id);
    int rc = query.step();
    if (rc == SQLITE_ROW) return AccountKeys{query.column_integer(0) != 0, query.column_optional_text(1)};
    if (rc != SQLITE_DONE) return failure("account");
    return make_error("no such account");
  }

  Status compact() override {
    // VACUUM cannot run inside a transaction. Holding mutex_ means no SqliteTransaction is open on
    // this connection, and each finished Use has reset its statement.
    std::lock_guard lock(mutex_);
    // The first checkpoint empties the WAL of the pages that held the old texts; VACUUM rewrites
    // the file without its free pages; the second checkpoint brings that into the file.
    for (const char* sql : {"PRAGMA wal_checkpoint(TRUNCATE)", "VACUUM", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
      if (Status done = exec(sql); !done) return done;
    }
    return {};
  }

  Status add_image(const std::string& name, std::int64_t user_id, const std::string& media_type, std::int64_t size,
                   Seconds now, std::optional<std::string_view> bytes) override {
    std::lock_guard lock(mutex_);
    return insert_image(name, user_id, media_type, size, now, bytes);
  }

  // Called with mutex_ held.
  Status insert_image(const std::string& name, std::int64_t user_id, const std::string& media_type, std::int64_t size,
                      Seconds now, std::optional<std::string_view> bytes) {
    Use insert(prepare(
        "INSERT INTO images (name, user_id, media_type, size, created_at, bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    insert.text(1, name)
        .integer(2, user_id)
        .text(3, media_type)
        .integer(4, size)
        .integer(5, now)
        .optional_blob(6, bytes);
    if (insert.step() != SQLITE_DONE) return failure("add_image");
    return {};
  }

  Result<std::optional<StoredImage>> image(const std::string& name) override {
    std::lock_guard lock(mutex_);
    Use query(prepare("SELECT user_id, media_type, bytes FROM images WHERE name = ?1"));
    query.text(1, name);
    int rc = query.step();
    if (rc == SQLITE_ROW) {
      return std::optional<StoredImage>(
          StoredImage{query.column_integer(0), query.column_text(1), query.column_optional_blob(2)});
    }
    if (rc != SQLITE_DONE) return failure("image");
    return std::optional<StoredImage>();
  }

  // Called with mutex_ held.
  sqlite3_stmt* prepare(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    // Every statement is a constant of this file; a failure here is a programming error.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: cannot prepare %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::abort();
    }
    statements_.emplace(sql, stmt);
    return stmt;
  }

  // Reads the connection's latest error, so call it right after the failing step, before any other
  // SQLite call. The callers' return value is built before their Use and Guard destructors run, so
  // a rollback cannot replace the message.
  Error failure(const char* what) const {
    return make_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }

  Status exec(const char* sql) {
    char* message = nullptr;
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
      // The mask keeps the primary code, so an extended one such as 1544 (6 * 256 + 8) still
      // counts as SQLITE_READONLY, which is 8. open() reads the flag to choose its clearer
      // message.
      if ((rc & 0xff) == SQLITE_READONLY) refused_as_read_only_ = true;
      // SQLite allocates the message, so it is copied before being freed; sqlite3_free accepts
      // null.
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      return make_error(std::string("sqlite: ") + text);
    }
    return {};
  }

  // A write transaction that rolls back unless committed.
  class Guard {
   public:
    explicit Guard(SqliteStore* store) : store_(store) {}
    // Emptying the source passes on the duty to roll back; otherwise the moved-from guard would
    // end the transaction its successor still uses.
    Guard(Guard&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // The result is dropped because some errors, such as a full disk, can make SQLite roll back
      // by itself, and ROLLBACK then fails with nothing left to undo.
      if (store_) (void)store_->exec("ROLLBACK");
    }
    Status commit() {
      Status done = store_->exec("COMMIT");
      // Only a successful COMMIT disarms the destructor; after a failed one the transaction may
      // still be open and gets rolled back. Call commit() at most once, as the pointer is null
      // afterwards.
      if (done) store_ = nullptr;
      return done;
    }

   private:
    SqliteStore* store_;
  };

  Result<Guard> immediate() {
    // IMMEDIATE takes the write lock at the start, so waiting for another process happens here
    // under the busy timeout and not at a first write that follows reads. Call with mutex_ held:
    // the connection can have only one transaction open.
    if (Status begun = exec("BEGIN IMMEDIATE"); !begun) return std::move(begun).take_error();
    return Guard(this);
  }

  std::mutex mutex_;

 private:
  SqliteStore() = default;

  // All pending versions run in one transaction, so a failure in any of them leaves the database
  // at the version it had. schema_version gains a row per step, and the highest number is the
  // current version.
  Status migrate() {
    std::lock_guard lock(mutex_);
    TOVALNEX_TRY(auto guard, immediate());
    if (Status made = exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"); !made) return made;
    std::int64_t version = 0;
    {
      // The inner block resets this query before the schema changes below. A new database has no
      // rows yet and reads as version 0.
      Use query(prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
      if (query.step() != SQLITE_ROW) return failure("schema_version");
      version = query.column_integer(0);
    }
    const auto& migrations = schema_migrations();
    if (version > static_cast<std::int64_t>(migrations.size())) {
      return make_error("the database has schema version " + std::to_string(version) +
                        ", newer than this server knows; use a newer tovalnex-server");
    }
    // A write even when there is nothing to migrate (nothing above writes to a database that is
    // up to date): the check that this process may write the database, its -wal and -shm.
    if (Status written = exec("UPDATE schema_version SET version = version"); !written) return written;
    // A version is the number of entries already applied, and so also the index of the next one.
    // With three entries, version 1 runs indexes 1 and 2 and records 2 and 3; version 3 runs none,
    // and 4 was refused above.
    for (auto step = static_cast<std::size_t>(version); step < migrations.size(); ++step) {
      for (const auto& sql : migrations[step]) {
        if (Status done = exec(sql.c_str()); !done) return done;
      }
      Use record(prepare("INSERT INTO schema_version (version) VALUES (?1)"));
      record.integer(1, static_cast<std::int64_t>(step + 1));
      if (record.step() != SQLITE_DONE) return failure("schema_version");
    }
    return guard.commit();
  }

  sqlite3* db_ = nullptr;
  // Lives as long as the connection; guarded by mutex_, like the connection itself.
  std::map<std::string, sqlite3_stmt*> statements_;
  // Set when SQLite refused a statement as a write to a read-only database.
  bool refused_as_read_only_ = false;
};

// Works through the store's unlocked helpers, because lock_ already holds the mutex from begin()
// to destruction, even after commit(). A std::mutex must be unlocked by the thread that locked it,
// so the object has to be destroyed on the thread that began it.
class SqliteTransaction final : public UserTransaction {
 public:
  SqliteTransaction(SqliteStore* store, std::unique_lock<std::mutex> lock, SqliteStore::Guard guard,
                    std::int64_t user_id, Seconds clock)
      : store_(store), lock_(std::move(lock)), guard_(std::move(guard)), user_id_(user_id), clock_(clock) {}
  ~SqliteTransaction() override = default;

  Seconds clock() const override { return clock_; }

  // SQLite runs in this process: a lookup by primary key per note costs no round trip.
  Result<std::vector<NoteVersion>> versions(const std::vector<std::string>& client_ids) override {
    std::vector<NoteVersion> versions;
    // Unknown ids are skipped, so the result can be shorter than the input; an id given twice
    // appears twice.
    for (const std::string& id : client_ids) {
      Use query(store_->prepare("SELECT updated_at, created_at FROM notes WHERE user_id = ?1 AND client_id = ?2"));
      query.integer(1, user_id_).text(2, id);
      const int rc = query.step();
      if (rc == SQLITE_ROW)
        versions.push_back({id, query.column_integer(0), query.column_integer(1)});
      else if (rc != SQLITE_DONE)
        return store_->failure("versions");
    }
    return versions;
  }

  Result<std::optional<StoredNote>> note(const std::string& client_id) override {
    Use query(
        store_->prepare(std::string("SELECT ") + kNoteColumns + " FROM notes WHERE user_id = ?1 AND client_id = ?2"));
    query.integer(1, user_id_).text(2, client_id);
    int rc = query.step();
    if (rc == SQLITE_ROW) return std::optional<StoredNote>(read_note(query));
    if (rc != SQLITE_DONE) return store_->failure("note");
    return std::optional<StoredNote>();
  }

  Status put(const StoredNote& note) override {
    // The conflict target is the primary key of notes, so a client_id replaces only this user's
    // own note. Every other column is overwritten, and a note without image_url clears the stored
    // one.
    Use upsert(store_->prepare(
        "INSERT INTO notes (user_id, client_id, title, content, note_type, image_url, updated_at, created_at,"
        " is_deleted, changed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
        " ON CONFLICT (user_id, client_id) DO UPDATE SET title = excluded.title, content = excluded.content,"
        " note_type = excluded.note_type, image_url = excluded.image_url, updated_at = excluded.updated_at,"
        " created_at = excluded.created_at,"
        " is_deleted = excluded.is_deleted, changed_at = excluded.changed_at"));
    upsert.integer(1, user_id_)
        .text(2, note.client_id)
        .text(3, note.title)
        .text(4, note.content)
        .text(5, note.note_type)
        .optional_text(6, note.image_url)
        .integer(7, note.updated_at)
        .integer(8, note.created_at)
        .integer(9, note.is_deleted ? 1 : 0)
        .integer(10, note.changed_at);
    if (upsert.step() != SQLITE_DONE) return store_->failure("put");
    return {};
  }

  // SQLite runs in this process: a statement per note costs no round trip.
  Status put_many(const std::vector<StoredNote>& notes) override {
    for (const StoredNote& note : notes) {
      // Stops at the first error. The notes stored before it stay in the open transaction until
      // the caller drops it.
      if (Status stored = put(note); !stored) return stored;
    }
    return {};
  }

  // Picks the ids first and then reads those notes whole. With a limit of 2 notes and changes at
  // seconds 5, 5, 5 and 8, the second note fills the page, the third is taken because it shares
  // second 5, and the note at 8 ends the page with through = 5. Without the note at 8 the rows
  // simply run out and through stays empty.
  Result<PullPage> changed_since(Seconds since, const NoteFilter& wanted, PullLimit limit) override {
    std::vector<std::string> ids;
    PageCut cut(limit);
    {
      Use query(store_->prepare(
          "SELECT client_id, updated_at, changed_at, length(CAST(title AS BLOB)) + length(CAST(content AS BLOB))"
          " FROM notes WHERE user_id = ?1 AND changed_at >= ?2 ORDER BY changed_at, client_id"));
      query.integer(1, user_id_).integer(2, since);
      int rc;
      while ((rc = query.step()) == SQLITE_ROW) {
        std::string id = query.column_text(0);
        // Unwanted notes are skipped before the cut sees them, so they neither use up the limit
        // nor end the page. The filter runs with the mutex held and this query half read, so it
        // must not call back into the store.
        if (!wanted(id, query.column_integer(1))) continue;
        if (!cut.take(query.column_integer(2), static_cast<std::size_t>(query.column_integer(3)))) break;
        ids.push_back(std::move(id));
      }
      // A page that was cut leaves the loop with rc still at SQLITE_ROW, which is no error here.
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) return store_->failure("changed_since");
    }
    PullPage page;
    page.through = cut.through();
    page.notes.reserve(ids.size());
    for (const std::string& id : ids) {
      // The write lock has been held since begin(), so no other request can change or remove a
      // note between the two reads.
      TOVALNEX_TRY(auto found, note(id));
      if (found) page.notes.push_back(std::move(*found));
    }
    return page;
  }

  Result<AccountKeys> keys() override { return store_->read_account(user_id_); }

  Status set_keys(const std::string& key_material) override {
    // One statement sets the flag and the key material together. begin() has already found the
    // user's row.
    Use update(store_->prepare("UPDATE users SET encrypted = 1, key_material = ?2 WHERE id = ?1"));
    update.integer(1, user_id_).text(2, key_material);
    if (update.step() != SQLITE_DONE) return store_->failure("set_keys");
    return {};
  }

  Status blank_tombstones() override {
    // The last condition leaves tombstones that are already blank unwritten. changed_at is not
    // touched, so blanking does not make a note look changed to a pull. The old text can remain in
    // freed pages until compact() runs.
    Use update(store_->prepare(
        "UPDATE notes SET title = '', content = '', image_url = NULL WHERE user_id = ?1 AND is_deleted = 1"
        " AND (title <> '' OR content <> '' OR image_url IS NOT NULL)"));
    update.integer(1, user_id_);
    if (update.step() != SQLITE_DONE) return store_->failure("blank_tombstones");
    return {};
  }

  Status add_image(const std::string& name, const std::string& media_type, std::int64_t size, Seconds now,
                   std::optional<std::string_view> bytes) override {
    return store_->insert_image(name, user_id_, media_type, size, now, bytes);
  }

  Status commit(Seconds now) override {
    // The clock is written in the same transaction as the notes, so both are kept or neither. The
    // value is stored as given, without comparing it with clock(); keeping it from going backwards
    // is up to the caller.
    Use update(store_->prepare("UPDATE users SET clock = ?2 WHERE id = ?1"));
    update.integer(1, user_id_).integer(2, now);
    if (update.step() != SQLITE_DONE) return store_->failure("commit");
    return guard_.commit();
  }

 private:
  SqliteStore* store_;
  std::unique_lock<std::mutex> lock_;  // declared before guard_: the rollback runs under the lock
  SqliteStore::Guard guard_;
  std::int64_t user_id_;
  Seconds clock_;
};

Result<std::unique_ptr<UserTransaction>> SqliteStore::begin(std::int64_t user_id) {
  // The mutex comes before BEGIN because the connection is shared. On an early return the guard,
  // declared later, is destroyed first, so the rollback still runs under the lock.
  std::unique_lock lock(mutex_);
  TOVALNEX_TRY(auto guard, immediate());
  Seconds clock = 0;
  {
    Use query(prepare("SELECT clock FROM users WHERE id = ?1"));
    query.integer(1, user_id);
    int rc = query.step();
    // No row means the id is unknown, which gets its own message; any other code is a database
    // error.
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? make_error("no such account") : failure("begin");
    clock = query.column_integer(0);
  }
  return std::unique_ptr<UserTransaction>(
      new SqliteTransaction(this, std::move(lock), std::move(guard), user_id, clock));
}

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path) { return SqliteStore::open(path); }

}  // namespace tovalnex::server
