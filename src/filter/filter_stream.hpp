// The one pass that recodes the input and converts line ends and indentation.
#pragma once

#include "base/byte_stream.hpp"
#include "base/vector_level.hpp"
#include "coding/coding_stages.hpp"
#include "coding/translation_table.hpp"
#include "filter/filter_settings.hpp"
#include "filter/stream_plan.hpp"

#include <cstddef>
#include <cstdint>

namespace kodrix {

enum class filter_outcome { completed, read_failed, write_failed };

struct utf16_stream;

// The whole conversion: each block read is recoded through `table` and
// converted; memory is constant whatever the input. In turn, each block is
// written to the sink before the next read, so a pipe sees every line as soon
// as it has been read, and after a failed write nothing more is read or
// written. Threaded, the writer's buffers go out as they fill, and after a
// failed write nothing more is written. With many converters, each block's
// output goes out whole once those before it have.
filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings, vector_level level, stream_flow flow = {});

// The same with the UTF-8 stages around the table. Line ends and indentation
// act on CR, LF, blank and TAB, which UTF-8 never uses inside a character, so
// they come out the same whether converted before or after the output stage.
// What the input stage could not take is counted into `tally`, where given.
// With `utf16`, the recoding's UTF-16 input is read as UTF-8 and its UTF-16
// output written from UTF-8 (`flow` is then the flow of the bare ends);
// without it, both are the caller's.
filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, vector_level level, stream_flow flow = {},
                             stage_tally* tally = nullptr, utf16_stream* utf16 = nullptr);

}  // namespace kodrix
