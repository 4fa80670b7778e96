// Many files converted side by side, their messages printed in the order of the names.
#include "main/many_files.hpp"

#include "base/fatal_error.hpp"
#include "base/stream_threads.hpp"
#include "base/system.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kodrix {

namespace {

// How far the work may run ahead of the messages: the files converted but
// not yet named hold a descriptor and a private file each. Small files want
// thousands: ext4 without a journal places a new inode past every inode
// freed in the last few seconds, so short turns of making files and of
// renaming them over the old ones (which frees those) make each new file
// slower to place than the last (10,000 files of 4 KiB: 256 ahead take 1.6
// times as long as 2,048). Their data is bounded apart: no more is waiting
// for the disk than a flush takes in stride.
constexpr std::size_t most_files_ahead = 2048;
constexpr std::uint64_t most_bytes_ahead = std::uint64_t{64} << 20;
static_assert(most_files_ahead < max_private_files);

// The names of a batch are given on this many threads even where fewer
// processors are free: a rename over a file frees the old file's space, and
// where the file system discards it, each waits for the disk, not for a
// processor (10,000 files of 4 KiB held to two processors: 1.0 s on two
// threads, 0.63 s on 32).
constexpr int naming_threads = 32;

// What a run of many files asks of the descriptor limit: twice what the
// files ahead hold, for the files being converted and a few more.
constexpr std::size_t descriptors_wanted = 2 * most_files_ahead + 64;

// The descriptors the process may open, less a few for the standard streams
// and the odd table file: half may go to the files waiting for their names,
// a quarter to the files being converted (an input and a private file each).
std::size_t spare_descriptors()
{
    const std::size_t limit = open_descriptor_limit();
    return limit > 8 ? limit - 8 : 1;
}

std::size_t files_ahead_allowed()
{
    return std::clamp<std::size_t>(spare_descriptors() / 2, 1, most_files_ahead);
}

std::size_t files_at_once(std::size_t names, int processors)
{
    const std::size_t by_descriptors = std::max<std::size_t>(spare_descriptors() / 8, 1);
    return std::min({names, static_cast<std::size_t>(processors), by_descriptors});
}

// A task is made when its name's turn comes and dropped once it is
// printed, and its job is made from its name when it is worked on: hundreds
// of thousands of names cost little more than the names.
struct task {
    std::unique_ptr<conversion_result> done;  // apart, so that a task waiting its turn is small
    std::int64_t first_attempt = -1;
    std::int64_t next_attempt = 0;
    std::uint64_t bytes = 0;  // its size as the walk saw it, while it counts among the bytes ahead
};

struct task_list {
    std::deque<task> tasks;                          // the names' from `reported` to `next_new`
    const std::deque<walked_name>* names = nullptr;  // the tasks' own, at the same place
    output_kind output = output_kind::replacing_input;
    file_work work;
    const conversion_context* context;

    std::mutex lock;
    std::condition_variable changed;  // signalled under `lock` whenever a member below changes
    std::size_t next_new = 0;         // the first name not yet taken
    std::size_t reported = 0;         // every name before it is printed, and has no task
    std::deque<std::size_t> waiting;  // tasks to be tried again, in the order of their next attempt
    std::size_t files_ahead = files_ahead_allowed();
    std::uint64_t bytes_ahead = 0;  // of the tasks taken and not yet printed
    std::size_t working = 0;        // tasks being worked on by a thread now
    bool held_back = false;         // no task is taken while a file is tried again alone
};

// The task of a name taken and not yet printed, with `lock` held.
task& task_of(task_list& list, std::size_t index)
{
    return list.tasks[index - list.reported];
}

conversion_job job_of(const task_list& list, std::size_t index)
{
    const walked_name& name = (*list.names)[index];
    std::string shown = shown_name_of(name);
    return {.input_name = shown,
            .output = list.output,
            .output_name = std::move(shown),
            .walked = name.walked,
            .directory = name.directory,
            .entry = entry_of_walked(name),
            .seen = seen_of_walked(name)};
}

// The next task to work on, or none for now.
std::optional<std::size_t> take_task(task_list& list, std::int64_t now)
{
    if (list.held_back) {
        return std::nullopt;
    }
    if (!list.waiting.empty() && task_of(list, list.waiting.front()).next_attempt <= now) {
        const std::size_t index = list.waiting.front();
        list.waiting.pop_front();
        return index;
    }
    // A name known from the start (a skip) is done as soon as it is taken.
    while (list.next_new < list.names->size() && list.next_new < list.reported + list.files_ahead &&
           list.bytes_ahead < most_bytes_ahead) {
        const std::size_t index = list.next_new++;
        const walked_name& name = (*list.names)[index];
        task& t = list.tasks.emplace_back();
        if (name.known) {
            t.done = std::make_unique<conversion_result>();
            t.done->report = *name.known;
            list.changed.notify_all();
            continue;
        }
        t.bytes = std::max<std::uint64_t>(name.size, 1);
        list.bytes_ahead += t.bytes;
        return index;
    }
    return std::nullopt;
}

bool all_taken(const task_list& list)
{
    return list.next_new >= list.names->size() && list.waiting.empty();
}

// Waits, with `lock` held, for a change or for the next attempt of a waiting task.
void wait_for_change(task_list& list, std::unique_lock<std::mutex>& held)
{
    if (list.waiting.empty()) {
        list.changed.wait(held);
        return;
    }
    const std::int64_t wait = task_of(list, list.waiting.front()).next_attempt - steady_nanoseconds();
    list.changed.wait_for(held, std::chrono::nanoseconds(std::max<std::int64_t>(wait, 0)));
}

// One attempt at a task, without `lock` held.
void work_on(task_list& list, std::size_t index, std::unique_lock<std::mutex>& held)
{
    task& t = task_of(list, index);  // stays where it is while the list grows
    ++list.working;
    held.unlock();
    if (t.first_attempt < 0) {
        t.first_attempt = steady_nanoseconds();
    }
    const conversion_job job = job_of(list, index);
    const job_input input = open_job_input_once(job, *list.context);
    std::optional<conversion_result> result;
    // A name given may yet appear; a walked file that is gone or refused
    // will not come back, so only a refusal that passes is waited out.
    const bool waits = job.input_name && input.stream.descriptor < 0 && !input.changed &&
                       (!job.walked || open_may_work_later(input.error)) &&
                       still_waiting(t.first_attempt, list.context->settings->wait_seconds);
    if (!waits) {
        result = list.work(job, input, *list.context);
    }
    held.lock();
    --list.working;
    if (result) {
        t.done = std::make_unique<conversion_result>(std::move(*result));
    } else {
        t.next_attempt = steady_nanoseconds() + std::int64_t{pause_between_attempts_ms} * 1000000;
        list.waiting.push_back(index);
    }
    list.changed.notify_all();
}

void work_until_done(task_list& list)
{
    std::unique_lock<std::mutex> held(list.lock);
    for (;;) {
        if (const std::optional<std::size_t> index = take_task(list, steady_nanoseconds())) {
            work_on(list, *index, held);
        } else if (all_taken(list)) {
            return;
        } else {
            wait_for_change(list, held);
        }
    }
}

// How many files are flushed and named together at most: half the files
// ahead, so that the other half is converted meanwhile.
std::size_t batch_size(const task_list& list)
{
    return std::max<std::size_t>(list.files_ahead / 2, 1);
}

// The tasks from `reported` on that are done, at most a batch of them.
std::size_t end_of_done(const task_list& list)
{
    const std::size_t most = std::min(batch_size(list), list.tasks.size());
    std::size_t done = 0;
    while (done < most && list.tasks[done].done) {
        ++done;
    }
    return list.reported + done;
}

// A file that failed in place for want of space, among others holding
// theirs until their flush (those of its batch, and those converted ahead),
// is converted again alone once its batch has its names and their old
// text's space is free: a file that fits alone does not fail among many.
void try_again_alone(task_list& list, std::size_t index, conversion_result& result)
{
    // No other file is taken meanwhile, those under way end, and those
    // converted ahead of it take their names first (their lines wait for
    // their turn): theirs and their old text's space is free then too.
    std::vector<conversion_result*> ahead;
    {
        std::unique_lock<std::mutex> held(list.lock);
        list.held_back = true;
        list.changed.wait(held, [&list] { return list.working == 0; });
        for (std::size_t i = index + 1; i < list.next_new; ++i) {
            const task& t = task_of(list, i);
            if (t.done && t.done->pending) {
                ahead.push_back(&*t.done);
            }
        }
    }
    finish_replacements(ahead);
    const conversion_job job = job_of(list, index);
    conversion_result again = list.work(job, open_job_input_once(job, *list.context), *list.context);
    conversion_result* const alone[] = {&again};
    finish_replacements(alone);
    result = std::move(again);  // in its place: the batch holds it by its address
    const std::lock_guard<std::mutex> held(list.lock);
    list.held_back = false;
    list.changed.notify_all();
}

// Flushes and names the files of a run of done tasks (the results of the
// names from `begin` on), then prints what each has to say; returns whether
// one failed.
bool finish_and_print(task_list& list, std::size_t begin, const std::vector<conversion_result*>& results)
{
    finish_replacements(results, std::max(list.context->processors, naming_threads));
    for (std::size_t i = 0; i < results.size() && list.names->size() > 1; ++i) {
        if (results[i]->short_of_space) {
            try_again_alone(list, begin + i, *results[i]);
        }
    }
    bool failed = false;
    for (conversion_result* result : results) {
        if (!result->output_line.empty() && !print_output_line(result->output_line)) {
            failed = true;  // the standard output takes no more; the messages still go out
        }
        print_report(result->report);
        failed = failed || result->report.failed;
    }
    return failed;
}

}  // namespace

int work_on_names(const std::deque<walked_name>& names, output_kind output, file_work work,
                  const conversion_context& context)
{
    raise_open_descriptor_limit(descriptors_wanted);
    task_list list;
    list.names = &names;
    list.output = output;
    list.work = work;
    list.context = &context;

    // With helpers, this thread only flushes, names and prints: the flush
    // mostly waits for the disk, and a processor of its own would stand
    // idle meanwhile. Alone, it converts too.
    const std::size_t at_once = files_at_once(names.size(), context.processors);
    std::vector<std::thread> helpers;
    for (std::size_t i = at_once > 1 ? 0 : 1; i < at_once; ++i) {
        std::thread helper = start_without_signals([&list] { work_until_done(list); });
        if (!helper.joinable()) {
            break;
        }
        helpers.push_back(std::move(helper));
    }

    bool failed = false;
    std::unique_lock<std::mutex> held(list.lock);
    while (list.reported < names.size()) {
        const std::size_t end = end_of_done(list);
        // Alone, this thread converts a whole batch before it flushes one:
        // a flush for each file would cost a wait for the disk each.
        const std::optional<std::size_t> index = helpers.empty() && end - list.reported < batch_size(list)
                                                     ? take_task(list, steady_nanoseconds())
                                                     : std::nullopt;
        if (index) {
            work_on(list, *index, held);
        } else if (end > list.reported) {
            const std::size_t begin = list.reported;
            std::vector<conversion_result*> results;
            for (std::size_t i = begin; i < end; ++i) {
                results.push_back(&*task_of(list, i).done);
            }
            held.unlock();
            failed = finish_and_print(list, begin, results) || failed;
            held.lock();
            for (std::size_t i = begin; i < end; ++i) {
                list.bytes_ahead -= list.tasks.front().bytes;
                list.tasks.pop_front();  // what is printed is not kept
            }
            list.reported = end;
            list.changed.notify_all();
        } else {
            wait_for_change(list, held);
        }
    }
    held.unlock();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return failed ? 1 : 0;
}

}  // namespace kodrix
