// A crew of threads converting the blocks of one input at once, whose outputs go out in the order read.
#include "base/work_crew.hpp"

#include "base/spin_wait.hpp"
#include "base/system.hpp"

namespace kodrix {

namespace {

// Data points at the member's own block for the whole run, while size and offset keep their
// defaults, so the work must find out for itself what it has read.
void take_numbered_jobs(work_crew& crew, int member)
{
    crew_job job;
    job.data = crew.blocks[static_cast<std::size_t>(member)].data();
    // The flag is read before a number is taken, so a member already past this check still takes
    // and applies one more number after end_numbering.
    while (!crew.numbering_ended.load()) {
        job.number = crew.next_number.fetch_add(1);
        crew.work.apply(crew.work.context, member, job);
    }
}

void take_jobs(work_crew& crew, int member)
{
    if (crew.jobs == crew_jobs::numbered) {
        take_numbered_jobs(crew, member);
        return;
    }
    std::unique_lock<std::mutex> held(crew.lock);
    for (;;) {
        crew.jobs_changed.wait(held, [&] { return !crew.waiting.empty() || crew.stopping; });
        // An empty queue here means stopping is set; jobs still queued at that moment are taken
        // first.
        if (crew.waiting.empty()) {
            return;
        }
        const crew_job job = crew.waiting.front();
        crew.waiting.pop_front();
        // Counted under the same hold of the lock as the pop, so finish_jobs can't see an empty
        // queue and nobody working while a job is in hand.
        ++crew.working;
        held.unlock();
        crew.work.apply(crew.work.context, member, job);
        held.lock();
        --crew.working;
        if (crew.working == 0 && crew.waiting.empty()) {
            crew.jobs_changed.notify_all();  // finish_jobs may be waiting for this
        }
    }
}

}  // namespace

work_crew::work_crew(crew_jobs how, std::size_t block_size, int block_count, int members_wanted, crew_work each_job)
    : jobs(how), work(each_job), member_count(members_wanted)
{
    if (!make_page_buffers(block_size, how == crew_jobs::numbered ? member_count : block_count, blocks, free_blocks)) {
        // With no members to start, start_members returns false.
        member_count = 0;
    }
}

bool start_members(work_crew& crew)
{
    for (int member = 0; member < crew.member_count; ++member) {
        // The member's number is captured by value because the loop goes on changing it; the crew
        // is captured by reference and must stay where it is.
        std::thread started_member = start_without_signals([&crew, member] { take_jobs(crew, member); });
        if (!started_member.joinable()) {
            break;  // the crew works with the members it has
        }
        crew.members.push_back(std::move(started_member));
    }
    return !crew.members.empty();
}

work_crew::~work_crew()
{
    // Harmless after an earlier call, since threads already joined are skipped.
    finish_jobs(*this);
}

unsigned char* take_free_block(work_crew& crew)
{
    std::unique_lock<std::mutex> held(crew.lock);
    // Blocks for as long as nobody calls give_back, which bounds the input held at once to the
    // crew's blocks.
    crew.block_freed.wait(held, [&] { return !crew.free_blocks.empty(); });
    unsigned char* const block = crew.free_blocks.back();
    crew.free_blocks.pop_back();
    return block;
}

void give_back(work_crew& crew, unsigned char* block)
{
    {
        const std::lock_guard<std::mutex> held(crew.lock);
        crew.free_blocks.push_back(block);
    }
    crew.block_freed.notify_one();
}

void hand_out(work_crew& crew, const crew_job& job)
{
    {
        const std::lock_guard<std::mutex> held(crew.lock);
        crew.waiting.push_back(job);
    }
    crew.jobs_changed.notify_one();
}

void wait_for_turn(work_crew& crew, std::uint64_t number)
{
    if (spin_until([&] { return crew.turn.load() == number; })) {
        return;
    }
    std::unique_lock<std::mutex> held(crew.lock);
    ++crew.turn_sleepers;
    // The turn is tested again under the lock, so one passed between the spin and here isn't slept
    // through.
    crew.turn_passed.wait(held, [&] { return crew.turn.load() == number; });
    --crew.turn_sleepers;
}

void pass_turn(work_crew& crew, std::uint64_t number)
{
    // Waiters test for equality: passing job 4 stores 5 and releases only job 5, so turns must
    // pass one by one, without gaps.
    crew.turn.store(number + 1);
    // A member that looked at the turn under the lock before the store is
    // asleep by the time the lock is had here, and is counted.
    const std::lock_guard<std::mutex> held(crew.lock);
    if (crew.turn_sleepers > 0) {
        crew.turn_passed.notify_all();
    }
}

void end_numbering(work_crew& crew)
{
    crew.numbering_ended.store(true);
}

void finish_jobs(work_crew& crew)
{
    {
        std::unique_lock<std::mutex> held(crew.lock);
        // Without members a queued job would never be taken and this wait would not end. Numbered
        // members stop only through end_numbering, which must come before the joins below.
        if (!crew.members.empty() && crew.jobs == crew_jobs::handed_out) {
            crew.jobs_changed.wait(held, [&] { return crew.waiting.empty() && crew.working == 0; });
        }
        crew.stopping = true;
    }
    crew.jobs_changed.notify_all();
    for (std::thread& member : crew.members) {
        if (member.joinable()) {
            member.join();
        }
    }
}

}  // namespace kodrix
