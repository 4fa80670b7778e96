// A crew of threads converting the blocks of one input at once, whose outputs go out in the order read.
#include "base/work_crew.hpp"

#include "base/system.hpp"

#include <new>

namespace kodrix {

namespace {

void take_jobs(work_crew& crew, int member)
{
    std::unique_lock<std::mutex> held(crew.lock);
    for (;;) {
        crew.jobs_changed.wait(held, [&] { return !crew.waiting.empty() || crew.stopping; });
        if (crew.waiting.empty()) {
            return;
        }
        const crew_job job = crew.waiting.front();
        crew.waiting.pop_front();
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

bool allocate_blocks(std::size_t size, int count, work_crew& crew)
{
    try {
        for (int i = 0; i < count; ++i) {
            crew.blocks.push_back(make_page_buffer(size));
            crew.free_blocks.push_back(crew.blocks.back().data());
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

work_crew::work_crew(std::size_t block_size, int block_count, int member_count, crew_work each_job) : work(each_job)
{
    if (!allocate_blocks(block_size, block_count, *this)) {
        return;
    }
    for (int member = 0; member < member_count; ++member) {
        std::thread started_member = start_without_signals([this, member] { take_jobs(*this, member); });
        if (!started_member.joinable()) {
            break;  // the crew works with the members it has
        }
        members.push_back(std::move(started_member));
    }
}

work_crew::~work_crew()
{
    finish_jobs(*this);
}

bool started(const work_crew& crew)
{
    return !crew.members.empty();
}

unsigned char* take_free_block(work_crew& crew)
{
    std::unique_lock<std::mutex> held(crew.lock);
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
    std::unique_lock<std::mutex> held(crew.lock);
    crew.turn_passed.wait(held, [&] { return crew.turn == number; });
}

void pass_turn(work_crew& crew, std::uint64_t number)
{
    {
        const std::lock_guard<std::mutex> held(crew.lock);
        crew.turn = number + 1;
    }
    crew.turn_passed.notify_all();
}

void finish_jobs(work_crew& crew)
{
    {
        std::unique_lock<std::mutex> held(crew.lock);
        if (!crew.members.empty()) {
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
