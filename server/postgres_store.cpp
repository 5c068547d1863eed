#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/store.hpp"

namespace tovalnex::server {
namespace {

// A query result, cleared when it goes.
class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  ~Rows() { PQclear(result_); }
  Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Rows& operator=(Rows&&) = delete;

  // A null result (out of memory, lost connection) reads as a fatal error.
  ExecStatusType status() const { return PQresultStatus(result_); }
  int count() const { return PQntuples(result_); }
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }
  std::optional<std::string> optional_text(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return text(row, column);
  }
  // Read in place: a note list of 10,000 rows has 20,000 of them.
  std::int64_t integer(int row, int column) const {
    const char* begin = PQgetvalue(result_, row, column);
    std::int64_t value = 0;
    std::from_chars(begin, begin + PQgetlength(result_, row, column), value);
    return value;
  }
  // The failure's SQLSTATE, empty when libpq made up the error itself (a lost connection).
  std::string_view sqlstate() const {
    const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state ? state : "";
  }

 private:
  PGresult* result_;
};

// Parameters travel apart from the statement: nothing from a request becomes SQL. Each is text,
// or binary (PostgreSQL's own form of its type).
class Params {
 public:
  Params& text(std::string value) {
    values_.emplace_back(std::move(value));
    formats_.push_back(0);
    return *this;
  }
  Params& optional_text(const std::optional<std::string>& value) {
    values_.emplace_back(value);
    formats_.push_back(0);
    return *this;
  }
  Params& integer(std::int64_t value) { return text(std::to_string(value)); }
  Params& binary(std::string value) {
    values_.emplace_back(std::move(value));
    formats_.push_back(1);
    return *this;
  }

  std::vector<const char*> pointers() const {
    std::vector<const char*> out;
    out.reserve(values_.size());
    for (const auto& value : values_) out.push_back(value ? value->c_str() : nullptr);
    return out;
  }
  std::vector<int> lengths() const {
    std::vector<int> out;
    out.reserve(values_.size());
    for (const auto& value : values_) out.push_back(value ? static_cast<int>(value->size()) : 0);
    return out;
  }
  const int* formats() const { return formats_.data(); }
  int size() const { return static_cast<int>(values_.size()); }

 private:
  std::vector<std::optional<std::string>> values_;
  std::vector<int> formats_;
};

// A one-dimensional array parameter in PostgreSQL's binary form (what array_recv reads): each
// element its length and its bytes, so nothing in a text is parsed or needs escaping.
class BinaryArray {
 public:
  static constexpr std::uint32_t kText = 25;  // pg_type OIDs
  static constexpr std::uint32_t kBigint = 20;

  explicit BinaryArray(std::uint32_t element_type) : element_type_(element_type) {
    out_.resize(kHeaderBytes);  // filled in by done(), once the count is known
  }
  void text(const std::string& value) {
    put32(static_cast<std::uint32_t>(value.size()));
    out_ += value;
    ++count_;
  }
  void optional_text(const std::optional<std::string>& value) {
    if (value) return text(*value);
    put32(0xffffffffU);  // -1: NULL
    has_null_ = true;
    ++count_;
  }
  void integer(std::int64_t value) {
    put32(8);
    auto bits = static_cast<std::uint64_t>(value);
    put32(static_cast<std::uint32_t>(bits >> 32));
    put32(static_cast<std::uint32_t>(bits));
    ++count_;
  }
  std::string done() && {
    // Dimensions, whether there are NULLs, element type, length, lower bound.
    std::size_t at = 0;
    for (std::uint32_t word : {1U, has_null_ ? 1U : 0U, element_type_, count_, 1U}) {
      write32(&out_[at], word);
      at += 4;
    }
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kHeaderBytes = 20;

  // Network byte order.
  static void write32(char* at, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(word >> (24 - 8 * i));
  }
  void put32(std::uint32_t word) {
    char bytes[4];
    write32(bytes, word);
    out_.append(bytes, sizeof bytes);
  }

  std::uint32_t element_type_;
  std::uint32_t count_ = 0;
  bool has_null_ = false;
  std::string out_;
};

enum class Format { kText = 0, kBinary = 1 };

class Connection {
 public:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Rows> run(const char* sql, const Params& params = {}, Format results = Format::kText) {
    auto values = params.pointers();
    auto lengths = params.lengths();
    Rows rows(PQexecParams(conn_, sql, params.size(), nullptr, values.data(), lengths.data(), params.formats(),
                           static_cast<int>(results)));
    if (rows.status() == PGRES_COMMAND_OK || rows.status() == PGRES_TUPLES_OK) return rows;
    std::string_view state = rows.sqlstate();
    // Class 08 (connection exception), admin_shutdown, crash_shutdown, cannot_connect_now.
    if (PQstatus(conn_) == CONNECTION_BAD || state.starts_with("08") || state == "57P01" || state == "57P02" ||
        state == "57P03") {
      broken_ = true;
    }
    return make_error(std::string("postgresql: ") + PQerrorMessage(conn_));
  }

  Status exec(const char* sql) {
    auto done = run(sql);
    if (!done) return std::move(done).take_error();
    return {};
  }

  // A COMMIT whose connection breaks leaves its outcome unknown.
  Status commit() {
    Status done = exec("COMMIT");
    if (!done && broken_) commit_lost_ = true;
    return done;
  }

  // A command found the connection lost: PostgreSQL restarted or ended the session, and rolled
  // back the transaction that was open on it.
  bool broken() const { return broken_; }
  // Lost, and nothing was committed on it that is not known: what ran may run again elsewhere.
  bool lost_before_commit() const { return broken_ && !commit_lost_; }
  bool healthy() const {
    return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

 private:
  PGconn* conn_;
  bool broken_ = false;
  bool commit_lost_ = false;
};

class PostgresStore;

// Transactions of this thread that a lost connection ended before their commit.
thread_local std::uint64_t lost_transactions_here = 0;

class Lease {
 public:
  Lease(PostgresStore* store, std::unique_ptr<Connection> conn) : store_(store), conn_(std::move(conn)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection* operator->() const { return conn_.get(); }

 private:
  PostgresStore* store_;
  std::unique_ptr<Connection> conn_;
};

constexpr const char* kAccountQuery = "SELECT encrypted, key_material FROM users WHERE id = $1";

constexpr const char* kNoteColumns =
    "client_id, title, content, note_type, image_url, updated_at, created_at, is_deleted, changed_at";

StoredNote read_note(const Rows& rows, int row) {
  StoredNote note;
  note.client_id = rows.text(row, 0);
  note.title = rows.text(row, 1);
  note.content = rows.text(row, 2);
  note.note_type = rows.text(row, 3);
  note.image_url = rows.optional_text(row, 4);
  note.updated_at = rows.integer(row, 5);
  note.created_at = rows.integer(row, 6);
  note.is_deleted = rows.integer(row, 7) != 0;
  note.changed_at = rows.integer(row, 8);
  return note;
}

// Connections are opened on demand and kept for reuse; requests run side by side, and the row lock
// on the user (SELECT … FOR UPDATE) orders the transactions of one user.
class PostgresStore final : public Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::string& url) {
    auto store = std::unique_ptr<PostgresStore>(new PostgresStore(url));
    TOVALNEX_TRY(auto conn, store->connect());
    Lease lease(store.get(), std::move(conn));
    if (Status migrated = migrate(*lease.operator->()); !migrated) return std::move(migrated).take_error();
    return std::unique_ptr<Store>(std::move(store));
  }

  Status add_user(const std::string& name, const std::string& token_hash, Seconds now, bool encrypted) override {
    return on_connection([&](Lease& conn) -> Status {
      if (Status begun = conn->exec("BEGIN"); !begun) return begun;
      // Ids are max + 1: adding accounts takes a lock of its own.
      if (auto locked = conn->run("SELECT pg_advisory_xact_lock(7283001)"); !locked) return rollback(conn, locked);
      auto taken = conn->run("SELECT 1 FROM users WHERE name = $1", Params().text(name));
      if (!taken) return rollback(conn, taken);
      if (taken->count() > 0) {
        (void)conn->exec("ROLLBACK");
        return make_error("an account named " + name + " already exists");
      }
      auto inserted = conn->run(
          "INSERT INTO users (id, name, token_hash, created_at, encrypted) "
          "VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM users), $1, $2, $3, $4)",
          Params().text(name).text(token_hash).integer(now).integer(encrypted ? 1 : 0));
      if (!inserted) return rollback(conn, inserted);
      return conn->commit();
    });
  }

  Result<std::vector<User>> users() override {
    return on_connection([&](Lease& conn) -> Result<std::vector<User>> {
      TOVALNEX_TRY(auto rows, conn->run("SELECT id, name, created_at, revoked_at FROM users ORDER BY name"));
      std::vector<User> users;
      for (int row = 0; row < rows.count(); ++row) {
        User user{rows.integer(row, 0), rows.text(row, 1), rows.integer(row, 2), std::nullopt};
        if (!rows.is_null(row, 3)) user.revoked_at = rows.integer(row, 3);
        users.push_back(std::move(user));
      }
      return users;
    });
  }

  Status revoke_user(const std::string& name, Seconds now) override {
    return on_connection([&](Lease& conn) -> Status {
      TOVALNEX_TRY(auto rows, conn->run("UPDATE users SET revoked_at = $2 WHERE name = $1 AND revoked_at IS NULL "
                                        "RETURNING id",
                                        Params().text(name).integer(now)));
      if (rows.count() == 0) return make_error("no active account named " + name);
      return {};
    });
  }

  Result<std::optional<std::int64_t>> user_by_token(const std::string& token_hash) override {
    return on_connection([&](Lease& conn) -> Result<std::optional<std::int64_t>> {
      TOVALNEX_TRY(auto rows, conn->run("SELECT id FROM users WHERE token_hash = $1 AND revoked_at IS NULL",
                                        Params().text(token_hash)));
      if (rows.count() == 0) return std::optional<std::int64_t>();
      return std::optional<std::int64_t>(rows.integer(0, 0));
    });
  }

  Result<std::unique_ptr<UserTransaction>> begin(std::int64_t user_id) override;

  Result<AccountKeys> account(std::int64_t user_id) override {
    return on_connection([&](Lease& conn) -> Result<AccountKeys> {
      TOVALNEX_TRY(auto rows, conn->run(kAccountQuery, Params().integer(user_id)));
      return account_of(rows);
    });
  }

  static Result<AccountKeys> account_of(const Rows& rows) {
    if (rows.count() == 0) return make_error("no such account");
    return AccountKeys{rows.integer(0, 0) != 0, rows.optional_text(0, 1)};
  }

  // VACUUM FULL writes the table anew and drops the old files; a plain VACUUM only marks the old
  // rows' space free, with their bytes still in it.
  // It waits for its lock a second at most (a waiting exclusive lock queues every request behind
  // it), and may then take as long as the table needs.
  Status compact() override {
    return on_connection([&](Lease& conn) -> Status {
      if (Status set = conn->exec("SET lock_timeout = 1000"); !set) return set;
      if (Status set = conn->exec("SET statement_timeout = 0"); !set) return set;
      Status done = conn->exec("VACUUM FULL notes");
      if (Status reset = conn->exec("RESET lock_timeout"); !reset) return reset;
      if (Status reset = conn->exec("RESET statement_timeout"); !reset) return reset;
      return done;
    });
  }

  Status add_image(const std::string& name, std::int64_t user_id, const std::string& media_type, std::int64_t size,
                   Seconds now, std::optional<std::string_view> bytes) override {
    const Params params = image_params(name, user_id, media_type, size, now, bytes);
    return on_connection([&](Lease& conn) -> Status {
      auto done = conn->run(kInsertImage, params);
      if (!done) return std::move(done).take_error();
      return {};
    });
  }

  static constexpr const char* kInsertImage =
      "INSERT INTO images (name, user_id, media_type, size, created_at, bytes) VALUES ($1, $2, $3, $4, $5, $6)";

  static Params image_params(const std::string& name, std::int64_t user_id, const std::string& media_type,
                             std::int64_t size, Seconds now, std::optional<std::string_view> bytes) {
    Params params;
    params.text(name).integer(user_id).text(media_type).integer(size).integer(now);
    // BYTEA in binary: the bytes as they are, not twice their size in hex.
    if (bytes) {
      params.binary(std::string(*bytes));
    } else {
      params.optional_text(std::nullopt);
    }
    return params;
  }

  Result<std::optional<StoredImage>> image(const std::string& name) override {
    return on_connection([&](Lease& conn) -> Result<std::optional<StoredImage>> {
      // A binary result, for the bytes; in it a text column is its own bytes, so the id comes as text.
      TOVALNEX_TRY(auto rows, conn->run("SELECT user_id::text, media_type, bytes FROM images WHERE name = $1",
                                        Params().text(name), Format::kBinary));
      if (rows.count() == 0) return std::optional<StoredImage>();
      return std::optional<StoredImage>(StoredImage{rows.integer(0, 0), rows.text(0, 1), rows.optional_text(0, 2)});
    });
  }

  std::uint64_t lost_transactions() const override;

  // Runs `work` on a pooled connection. One found lost (PostgreSQL restarted, or ended the session)
  // before anything of `work` was committed is given back, which drops the idle connections too,
  // since they went the same way, and `work` runs once more on a new connection.
  template <class Work>
  auto on_connection(Work&& work) -> decltype(work(std::declval<Lease&>())) {
    for (int attempt = 1;; ++attempt) {
      TOVALNEX_TRY(auto conn, lease());
      auto done = work(conn);
      // On success `work` may have moved the lease away; it is looked at only after a failure.
      if (done.ok() || attempt == 2 || !conn->lost_before_commit()) return done;
    }
  }

  Result<Lease> lease() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(conn));
      }
    }
    TOVALNEX_TRY(auto conn, connect());
    return Lease(this, std::move(conn));
  }

  void give_back(std::unique_ptr<Connection> conn) {
    if (!conn) return;
    if (conn->broken()) {
      // The others were opened to the same server and are most likely dead as well: they are
      // closed rather than each failing one request first.
      std::vector<std::unique_ptr<Connection>> dead;
      {
        std::lock_guard lock(mutex_);
        dead.swap(idle_);
      }
      return;
    }
    // A connection left inside a failed transaction is closed, not reused.
    if (!conn->healthy()) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
  }

  template <class R>
  static Error rollback(Lease& conn, R& failed) {
    (void)conn->exec("ROLLBACK");
    return std::move(failed).take_error();
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;
  static constexpr const char* kConnectTimeoutSeconds = "10";
  // A statement may run 30 s, wait for a lock 5 s, and a transaction may idle 60 s.
  static constexpr const char* kSessionLimits =
      "-c statement_timeout=30000 -c lock_timeout=5000 -c idle_in_transaction_session_timeout=60000";

  explicit PostgresStore(std::string url) : url_(std::move(url)) {}

  Result<std::unique_ptr<Connection>> connect() {
    // Every wait is bounded: one lock held on the notes (a compaction, an administrator's
    // statement) must not freeze every request behind it. The address's own settings come after
    // these, so a self-hoster's choice in the URL wins.
    const char* keys[] = {"connect_timeout", "options", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, kSessionLimits, url_.c_str(), nullptr};
    PGconn* raw = PQconnectdbParams(keys, values, 1);
    auto conn = std::make_unique<Connection>(raw);
    if (raw == nullptr || PQstatus(raw) != CONNECTION_OK) {
      std::string text = raw ? PQerrorMessage(raw) : "out of memory";
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      return make_error("cannot connect to PostgreSQL: " + text);
    }
    // Notices (e.g. "relation already exists, skipping") are not worth a log line.
    PQsetNoticeProcessor(
        raw, [](void*, const char*) {}, nullptr);
    return conn;
  }

  static Status migrate(Connection& conn) {
    if (Status begun = conn.exec("BEGIN"); !begun) return begun;
    auto fail = [&](Error error) -> Status {
      (void)conn.exec("ROLLBACK");
      return error;
    };
    // Two servers starting on one fresh database must not both create the schema.
    if (auto locked = conn.run("SELECT pg_advisory_xact_lock(7283000)"); !locked)
      return fail(std::move(locked).take_error());
    if (Status made = conn.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"); !made) {
      return fail(std::move(made).take_error());
    }
    auto current = conn.run("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!current) return fail(std::move(current).take_error());
    std::int64_t version = current->integer(0, 0);
    const auto& migrations = schema_migrations();
    if (version > static_cast<std::int64_t>(migrations.size())) {
      return fail(make_error("the database has schema version " + std::to_string(version) +
                             ", newer than this server knows; use a newer tovalnex-server"));
    }
    for (auto step = static_cast<std::size_t>(version); step < migrations.size(); ++step) {
      for (const auto& sql : migrations[step]) {
        if (Status done = conn.exec(sql.c_str()); !done) return fail(std::move(done).take_error());
      }
      auto recorded = conn.run("INSERT INTO schema_version (version) VALUES ($1)",
                               Params().integer(static_cast<std::int64_t>(step + 1)));
      if (!recorded) return fail(std::move(recorded).take_error());
    }
    return conn.exec("COMMIT");
  }

  std::string url_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

Lease::~Lease() {
  if (conn_) store_->give_back(std::move(conn_));
}

class PostgresTransaction final : public UserTransaction {
 public:
  PostgresTransaction(Lease conn, std::int64_t user_id, Seconds clock)
      : conn_(std::move(conn)), user_id_(user_id), clock_(clock) {}
  ~PostgresTransaction() override {
    if (open_) (void)conn_->exec("ROLLBACK");
  }

  Seconds clock() const override { return clock_; }

  Result<std::vector<NoteVersion>> versions(const std::vector<std::string>& client_ids) override {
    std::vector<NoteVersion> versions;
    if (client_ids.empty()) return versions;
    BinaryArray ids(BinaryArray::kText);
    for (const std::string& id : client_ids) ids.text(id);
    TOVALNEX_TRY(auto rows, run("SELECT client_id, updated_at, created_at FROM notes WHERE user_id = $1"
                                " AND client_id = ANY($2)",
                                Params().integer(user_id_).binary(std::move(ids).done())));
    versions.reserve(static_cast<std::size_t>(rows.count()));
    for (int row = 0; row < rows.count(); ++row) {
      versions.push_back({rows.text(row, 0), rows.integer(row, 1), rows.integer(row, 2)});
    }
    return versions;
  }

  Result<std::optional<StoredNote>> note(const std::string& client_id) override {
    static const std::string sql =
        std::string("SELECT ") + kNoteColumns + " FROM notes WHERE user_id = $1 AND client_id = $2";
    TOVALNEX_TRY(auto rows, run(sql.c_str(), Params().integer(user_id_).text(client_id)));
    if (rows.count() == 0) return std::optional<StoredNote>();
    return std::optional<StoredNote>(read_note(rows, 0));
  }

  Status put(const StoredNote& note) override {
    auto done =
        run("INSERT INTO notes (user_id, client_id, title, content, note_type, image_url, updated_at, created_at,"
            " is_deleted, changed_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)"
            " ON CONFLICT (user_id, client_id) DO UPDATE SET title = excluded.title, content = excluded.content,"
            " note_type = excluded.note_type, image_url = excluded.image_url, updated_at = excluded.updated_at,"
            " created_at = excluded.created_at,"
            " is_deleted = excluded.is_deleted, changed_at = excluded.changed_at",
            Params()
                .integer(user_id_)
                .text(note.client_id)
                .text(note.title)
                .text(note.content)
                .text(note.note_type)
                .optional_text(note.image_url)
                .integer(note.updated_at)
                .integer(note.created_at)
                .integer(note.is_deleted ? 1 : 0)
                .integer(note.changed_at));
    if (!done) return std::move(done).take_error();
    return {};
  }

  // One statement per chunk of notes rather than a round trip per note: each column travels as an
  // array parameter that unnest() turns back into rows.
  Status put_many(const std::vector<StoredNote>& notes) override {
    // ON CONFLICT cannot touch one row twice in a statement: of a client_id sent twice, the later
    // note is kept, as put() one after the other would leave it.
    std::vector<const StoredNote*> last;
    last.reserve(notes.size());
    {
      std::unordered_set<std::string_view> seen;
      seen.reserve(notes.size());
      for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
        if (seen.insert(note->client_id).second) last.push_back(&*note);
      }
      std::reverse(last.begin(), last.end());
    }
    std::size_t begin = 0;
    while (begin < last.size()) {
      std::size_t end = begin, bytes = 0;
      while (end < last.size() && end - begin < kMaxBatchRows && bytes < kMaxBatchBytes) {
        const StoredNote& note = *last[end++];
        bytes += note.client_id.size() + note.title.size() + note.content.size() + note.note_type.size() +
                 (note.image_url ? note.image_url->size() : 0);
      }
      if (Status stored = put_batch(std::span(last).subspan(begin, end - begin)); !stored) return stored;
      begin = end;
    }
    return {};
  }

  Result<PullPage> changed_since(Seconds since, const NoteFilter& wanted, PullLimit limit) override {
    BinaryArray ids(BinaryArray::kText);
    std::size_t count = 0;
    PageCut cut(limit);
    {
      TOVALNEX_TRY(auto versions,
                   run("SELECT client_id, updated_at, changed_at, octet_length(title) + octet_length(content)"
                       " FROM notes WHERE user_id = $1 AND changed_at >= $2 ORDER BY changed_at, client_id",
                       Params().integer(user_id_).integer(since)));
      for (int row = 0; row < versions.count(); ++row) {
        std::string id = versions.text(row, 0);
        if (!wanted(id, versions.integer(row, 1))) continue;
        if (!cut.take(versions.integer(row, 2), static_cast<std::size_t>(versions.integer(row, 3)))) break;
        ids.text(id);
        ++count;
      }
    }
    PullPage page;
    page.through = cut.through();
    if (count == 0) return page;
    static const std::string sql =
        std::string("SELECT ") + kNoteColumns +
        " FROM notes WHERE user_id = $1 AND client_id = ANY($2) ORDER BY changed_at, client_id";
    TOVALNEX_TRY(auto rows, run(sql.c_str(), Params().integer(user_id_).binary(std::move(ids).done())));
    page.notes.reserve(static_cast<std::size_t>(rows.count()));
    for (int row = 0; row < rows.count(); ++row) page.notes.push_back(read_note(rows, row));
    return page;
  }

  Result<AccountKeys> keys() override {
    TOVALNEX_TRY(auto rows, run(kAccountQuery, Params().integer(user_id_)));
    return PostgresStore::account_of(rows);
  }

  Status set_keys(const std::string& key_material) override {
    auto done = run("UPDATE users SET encrypted = 1, key_material = $2 WHERE id = $1",
                    Params().integer(user_id_).text(key_material));
    if (!done) return std::move(done).take_error();
    return {};
  }

  Status blank_tombstones() override {
    auto done =
        run("UPDATE notes SET title = '', content = '', image_url = NULL WHERE user_id = $1 AND is_deleted = 1"
            " AND (title <> '' OR content <> '' OR image_url IS NOT NULL)",
            Params().integer(user_id_));
    if (!done) return std::move(done).take_error();
    return {};
  }

  Status add_image(const std::string& name, const std::string& media_type, std::int64_t size, Seconds now,
                   std::optional<std::string_view> bytes) override {
    auto done =
        run(PostgresStore::kInsertImage, PostgresStore::image_params(name, user_id_, media_type, size, now, bytes));
    if (!done) return std::move(done).take_error();
    return {};
  }

  Status commit(Seconds now) override {
    auto updated = run("UPDATE users SET clock = $2 WHERE id = $1", Params().integer(user_id_).integer(now));
    if (!updated) return std::move(updated).take_error();
    open_ = false;
    return conn_->commit();
  }

 private:
  // A statement that finds the connection lost ends the transaction: the server rolled it back.
  Result<Rows> run(const char* sql, const Params& params) {
    auto rows = conn_->run(sql, params);
    if (!rows && open_ && conn_->broken()) {
      open_ = false;
      ++lost_transactions_here;
    }
    return rows;
  }

  // Bounds on one statement of put_many(): the arrays are a copy of the notes' text.
  static constexpr std::size_t kMaxBatchRows = 5000;
  static constexpr std::size_t kMaxBatchBytes = std::size_t{16} * 1024 * 1024;

  Status put_batch(std::span<const StoredNote* const> notes) {
    BinaryArray client_id(BinaryArray::kText), title(BinaryArray::kText), content(BinaryArray::kText),
        note_type(BinaryArray::kText), image_url(BinaryArray::kText), updated_at(BinaryArray::kBigint),
        created_at(BinaryArray::kBigint), is_deleted(BinaryArray::kBigint), changed_at(BinaryArray::kBigint);
    for (const StoredNote* note : notes) {
      client_id.text(note->client_id);
      title.text(note->title);
      content.text(note->content);
      note_type.text(note->note_type);
      image_url.optional_text(note->image_url);
      updated_at.integer(note->updated_at);
      created_at.integer(note->created_at);
      is_deleted.integer(note->is_deleted ? 1 : 0);
      changed_at.integer(note->changed_at);
    }
    auto done =
        run("INSERT INTO notes (user_id, client_id, title, content, note_type, image_url, updated_at, created_at,"
            " is_deleted, changed_at)"
            " SELECT $1::bigint, n.* FROM unnest($2::text[], $3::text[], $4::text[], $5::text[], $6::text[],"
            " $7::bigint[], $8::bigint[], $9::bigint[], $10::bigint[]) AS n"
            " ON CONFLICT (user_id, client_id) DO UPDATE SET title = excluded.title, content = excluded.content,"
            " note_type = excluded.note_type, image_url = excluded.image_url, updated_at = excluded.updated_at,"
            " created_at = excluded.created_at,"
            " is_deleted = excluded.is_deleted, changed_at = excluded.changed_at",
            Params()
                .integer(user_id_)
                .binary(std::move(client_id).done())
                .binary(std::move(title).done())
                .binary(std::move(content).done())
                .binary(std::move(note_type).done())
                .binary(std::move(image_url).done())
                .binary(std::move(updated_at).done())
                .binary(std::move(created_at).done())
                .binary(std::move(is_deleted).done())
                .binary(std::move(changed_at).done()));
    if (!done) return std::move(done).take_error();
    return {};
  }

  Lease conn_;
  std::int64_t user_id_;
  Seconds clock_;
  bool open_ = true;
};

Result<std::unique_ptr<UserTransaction>> PostgresStore::begin(std::int64_t user_id) {
  // A pooled connection that turns out dead here costs nothing yet: a new one takes its place.
  return on_connection([&](Lease& conn) -> Result<std::unique_ptr<UserTransaction>> {
    if (Status begun = conn->exec("BEGIN"); !begun) return std::move(begun).take_error();
    auto locked = conn->run("SELECT clock FROM users WHERE id = $1 FOR UPDATE", Params().integer(user_id));
    if (!locked) return rollback(conn, locked);
    if (locked->count() == 0) {
      (void)conn->exec("ROLLBACK");
      return make_error("no such account");
    }
    Seconds clock = locked->integer(0, 0);
    return std::unique_ptr<UserTransaction>(new PostgresTransaction(std::move(conn), user_id, clock));
  });
}

std::uint64_t PostgresStore::lost_transactions() const { return lost_transactions_here; }

}  // namespace

Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url) { return PostgresStore::open(url); }

}  // namespace tovalnex::server
