#pragma once

// The TRANSACTION_ID of journal records: it ties together the records
// written while one bus request is handled. The bus layer opens a Scope
// around each request it dispatches; records written outside any request
// carry an id drawn once per process.

#include <cstdint>
#include <string_view>

namespace logging::transaction
{

uint64_t id();

// Derives the id from what identifies a bus request: its sender and serial.
uint64_t idOf(std::string_view sender, uint64_t cookie);

class Scope
{
  public:
    explicit Scope(uint64_t id);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    uint64_t outer;
};

} // namespace logging::transaction
