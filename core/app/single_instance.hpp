#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace tovalnex {

// One running app per data directory: two copies writing the same notes file would each overwrite
// the other's changes. The first start holds a lock file in the data directory for as long as it
// runs (a crashed holder's lock is taken over) and listens on a local socket named after the
// directory; a later start asks it to come to the front and then gives way. Needs a
// QCoreApplication; the holder answers requests from its event loop.
class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path data_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Outcome {
    first,            // this process holds the data directory
    another_running,  // another process holds it and was asked to come to the front
  };

  // `on_request` runs on this thread whenever a later start asks the holder to come to the front.
  Outcome claim(std::function<void()> on_request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovalnex
