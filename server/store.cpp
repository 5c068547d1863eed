#include "server/store.hpp"

namespace tovalnex::server {

bool is_postgres_location(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<Store>> open_store(const std::string& location) {
  if (is_postgres_location(location)) return open_postgres_store(location);
  return open_sqlite_store(location);
}

bool PageCut::take(Seconds changed_at, std::size_t bytes) {
  if (stopped_) return false;
  if (full_ && changed_at != last_) {
    stopped_ = true;
    return false;
  }
  ++notes_;
  bytes_ += bytes;
  last_ = changed_at;
  if (notes_ >= limit_.notes || bytes_ >= limit_.bytes) full_ = true;
  return true;
}

const std::vector<std::vector<std::string>>& schema_migrations() {
  // BIGINT and TEXT mean the same to SQLite and PostgreSQL; ids are given by the server itself
  // (max + 1 under the write lock), so no autoincrement syntax is needed.
  static const std::vector<std::vector<std::string>> migrations = {
      {
          "CREATE TABLE users (id BIGINT PRIMARY KEY, name TEXT NOT NULL UNIQUE, token_hash TEXT NOT NULL UNIQUE,"
          " created_at BIGINT NOT NULL, revoked_at BIGINT, clock BIGINT NOT NULL DEFAULT 0)",
          "CREATE TABLE notes (user_id BIGINT NOT NULL REFERENCES users(id), client_id TEXT NOT NULL,"
          " title TEXT NOT NULL, content TEXT NOT NULL, note_type TEXT NOT NULL, image_url TEXT,"
          " updated_at BIGINT NOT NULL, created_at BIGINT NOT NULL, is_deleted BIGINT NOT NULL,"
          " changed_at BIGINT NOT NULL, PRIMARY KEY (user_id, client_id))",
          "CREATE INDEX notes_by_change ON notes (user_id, changed_at)",
          "CREATE TABLE images (name TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id),"
          " media_type TEXT NOT NULL, size BIGINT NOT NULL, created_at BIGINT NOT NULL)",
      },
      // Images kept in the database (PostgreSQL without a files folder), so that several servers
      // share them. BYTEA is PostgreSQL's type; SQLite takes any type name, and a blob is kept as
      // it is.
      {
          "ALTER TABLE images ADD COLUMN bytes BYTEA",
      },
      // End-to-end encrypted accounts: the flag, and the wrapped keys their devices share.
      {
          "ALTER TABLE users ADD COLUMN encrypted BIGINT NOT NULL DEFAULT 0",
          "ALTER TABLE users ADD COLUMN key_material TEXT",
      },
  };
  return migrations;
}

}  // namespace tovalnex::server
