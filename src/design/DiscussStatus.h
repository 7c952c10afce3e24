#pragma once

namespace folivo {

// Whether an answer of the discussion assistant is being streamed.
enum class DiscussStatus { idle, streaming };

} // namespace folivo
