#pragma once
// Internals of the engine that the tests look at.
namespace kivo::llm::detail {

// How many times the process brought the backend up (once at most).
int backend_init_calls();

}  // namespace kivo::llm::detail
