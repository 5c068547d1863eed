// Images kept in the database (what a PostgreSQL server without --files does), beside images kept
// as files: each is served whichever way the server keeps new ones.
#include <libpq-fe.h>
#include <sqlite3.h>

#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using ImageStoreTest = ServerTest;

// A PNG's first bytes, then every byte value many times over (NUL, quotes, backslashes, bytes that
// are not UTF-8): what the database keeps must come back bit for bit.
std::string every_byte_png() {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (int round = 0; round < 1200; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>((value + round) % 256);
  }
  return bytes;
}

Json upload_message(const std::string& token, const std::string& bytes) {
  return Json{{"session_token", token},
              {"product_code", "TOVALNEX"},
              {"image_base64", "data:image/png;base64," + base64(bytes)},
              {"filename", "a.png"}};
}

TEST_P(ImageStoreTest, ImagesInTheDatabaseAndInFilesAreServedWhicheverWayNewOnesGo) {
  const std::string every_byte = every_byte_png();
  const std::string small = std::string("\x89PNG\r\n\x1a\n", 8) + "small";
  struct Uploaded {
    std::string path;
    std::string bytes;
  };
  std::vector<Uploaded> uploaded;
  auto upload = [&](const std::string& bytes) {
    Answer answer = post("/api/v1/upload", upload_message(alice_, bytes));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    std::string url = answer.body["url"];
    uploaded.push_back({url.substr(url.find("/api/v1/files/")), bytes});
  };
  auto files_on_disk = [&] {
    std::error_code missing;
    std::filesystem::directory_iterator files(db_->folder() / "files", missing);
    return missing ? 0 : std::distance(files, std::filesystem::directory_iterator());
  };

  ServiceOptions in_database;
  in_database.images_in_database = true;
  start(in_database);
  upload(every_byte);
  upload(small);
  EXPECT_EQ(files_on_disk(), 0) << "nothing written beside the database";

  start();  // files, as with --files
  upload(small);
  EXPECT_EQ(files_on_disk(), 1);

  for (const ServiceOptions& options : {in_database, ServiceOptions{}}) {
    start(options);
    for (const Uploaded& image : uploaded) {
      httplib::Client client("127.0.0.1", port_);
      auto served = client.Get(image.path.c_str());
      ASSERT_TRUE(served);
      EXPECT_EQ(served->status, 200) << image.path;
      EXPECT_TRUE(served->body == image.bytes) << image.path << ": " << served->body.size() << " bytes";
      EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
      EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(get("/api/v1/files/00000000000000000000000000000000.png").status, 404);
  }

  // Without a files folder, an image kept as a file is not looked for anywhere else (such as the
  // working directory).
  ServiceOptions no_folder = in_database;
  no_folder.files_dir.clear();
  Service service(*store_, no_folder);
  const std::string prefix = "/api/v1/files/";
  EXPECT_FALSE(service.image(uploaded[2].path.substr(prefix.size())).has_value());
  auto kept = service.image(uploaded[0].path.substr(prefix.size()));
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->bytes == every_byte);
}

// Runs statements of the test's own on a database, outside the store: empty, or what failed.
std::string run_sql(Backend backend, const std::string& location, const std::vector<std::string>& statements) {
  std::string error;
  if (backend == Backend::kSqlite) {
    sqlite3* db = nullptr;
    if (sqlite3_open(location.c_str(), &db) != SQLITE_OK) error = sqlite3_errmsg(db);
    for (const std::string& sql : statements) {
      if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
      }
    }
    sqlite3_close(db);
    return error;
  }
  PGconn* conn = PQconnectdb(location.c_str());
  if (PQstatus(conn) != CONNECTION_OK) error = PQerrorMessage(conn);
  for (const std::string& sql : statements) {
    if (!error.empty()) break;
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(conn);
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

TEST_P(ImageStoreTest, ADatabaseOfTheFirstSchemaGainsImageBytesAndKeepsItsImages) {
  TestDatabase old(GetParam());
  ASSERT_FALSE(old.location().empty()) << old.missing();
  std::vector<std::string> first = schema_migrations().at(0);
  first.insert(first.begin(), "CREATE TABLE schema_version (version BIGINT NOT NULL)");
  for (const char* sql : {"INSERT INTO schema_version (version) VALUES (1)",
                          "INSERT INTO users (id, name, token_hash, created_at) VALUES (1, 'old', 'hash', 0)",
                          "INSERT INTO images (name, user_id, media_type, size, created_at) VALUES "
                          "('0123456789abcdef0123456789abcdef.png', 1, 'image/png', 5, 0)"}) {
    first.emplace_back(sql);
  }
  ASSERT_EQ(run_sql(GetParam(), old.location(), first), "");

  auto store = open_store(old.location());
  ASSERT_TRUE(store.ok()) << store.error();
  auto kept = (*store)->image("0123456789abcdef0123456789abcdef.png");
  ASSERT_TRUE(kept.ok() && kept->has_value()) << (kept.ok() ? "missing" : kept.error());
  EXPECT_EQ((*kept)->media_type, "image/png");
  EXPECT_FALSE((*kept)->bytes.has_value()) << "a file, as before";
  ASSERT_TRUE(
      (*store)->add_image("fedcba9876543210fedcba9876543210.png", 1, "image/png", 3, now_seconds(), "abc").ok());
  auto added = (*store)->image("fedcba9876543210fedcba9876543210.png");
  ASSERT_TRUE(added.ok() && added->has_value());
  EXPECT_EQ((*added)->bytes, "abc");
  // Migrated once: opening it again finds nothing to do, and no version is recorded twice.
  store->reset();
  ASSERT_TRUE(open_store(old.location()).ok());
  EXPECT_EQ(
      run_sql(GetParam(), old.location(), {"CREATE UNIQUE INDEX one_row_per_version ON schema_version (version)"}), "");
  EXPECT_NE(run_sql(GetParam(), old.location(), {"INSERT INTO schema_version (version) VALUES (2)"}), "")
      << "version 2 is recorded";
}

INSTANTIATE_TEST_SUITE_P(Backends, ImageStoreTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
