// A crew of threads converting the blocks of one input at once, whose outputs go out in the order read.
#pragma once

#include "base/page_buffer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kodrix {

// A piece of the input, in one of the crew's blocks.
struct crew_job {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t number = 0;  // in the order read, from 0
    std::uint64_t offset = 0;  // of its first byte in the input
    bool fresh = true;         // nothing of the job before carries into it
    bool end = false;          // the input ends after it
};

// What a member of the crew does with a job it takes: `member` counts from 0,
// so that each may keep state of its own. Its context must outlive the crew.
struct crew_work {
    void* context = nullptr;
    void (*apply)(void* context, int member, const crew_job& job) = nullptr;
};

// How the members come by their jobs: handed out (each with a block of the
// crew's), or numbered (each member takes the next number itself, with a
// block of its own, until one of them ends the numbering).
enum class crew_jobs { handed_out, numbered };

// Jobs are taken in the order handed out or numbered, so the job whose turn
// it is has always been taken by a member that is working on it: a member
// that waits for its turn waits only for members ahead of it, which never
// wait for it. The members take no asynchronous signal, as the stream's
// other threads.
struct work_crew {
    // Numbered, `block_count` is ignored: each member has one block. The
    // members start with start_members, once the work's context knows the crew.
    work_crew(crew_jobs jobs, std::size_t block_size, int block_count, int members, crew_work work);
    ~work_crew();  // finishes the jobs handed out (or numbered), then stops the members
    work_crew(const work_crew&) = delete;
    work_crew& operator=(const work_crew&) = delete;

    // Set before the members start and only read while they run.
    crew_jobs jobs;
    crew_work work;
    int member_count;
    std::vector<page_buffer> blocks;  // all of them, freed when the members have ended

    // The turn is waited for without the lock at first: a member spins a
    // moment, as the job before is most often about to pass it, and only
    // then sleeps under the lock.
    std::atomic<std::uint64_t> turn{0};  // the job whose output goes out now
    std::atomic<std::uint64_t> next_number{0};
    std::atomic<bool> numbering_ended{false};

    // One signal for each kind of waiting, so that each change wakes only
    // the threads that wait for it.
    std::mutex lock;
    std::condition_variable jobs_changed;  // a job handed out or done, or the members stopping
    std::condition_variable block_freed;
    std::condition_variable turn_passed;
    int turn_sleepers = 0;                    // guarded by `lock`: members asleep until the turn passes
    std::deque<crew_job> waiting;             // guarded by `lock`: handed out, not yet taken
    std::vector<unsigned char*> free_blocks;  // guarded by `lock`
    int working = 0;                          // guarded by `lock`: members with a job in hand
    bool stopping = false;                    // guarded by `lock`
    // Last: they start once every member above is there, and are joined
    // before any of them ends.
    std::vector<std::thread> members;
};

// Starts the members; returns whether at least one runs. Where none could be
// started (or the blocks could not be had), nothing may be asked of the crew
// but its end.
bool start_members(work_crew& crew);

// A block to read into, waiting until a member gives one back.
unsigned char* take_free_block(work_crew& crew);

// Gives a block back to be read into again, once its job no longer needs it.
void give_back(work_crew& crew, unsigned char* block);

// Queues a job (its data in one of the crew's blocks) for the next free member.
void hand_out(work_crew& crew, const crew_job& job);

// Waits until every job before `number` has passed its turn. What a job
// leaves behind before it passes the turn is there for the one after it.
void wait_for_turn(work_crew& crew, std::uint64_t number);

// Job `number`, whose turn it is, passes it to the next.
void pass_turn(work_crew& crew, std::uint64_t number);

// Numbered: no member takes a new number after this (those taken are done).
void end_numbering(work_crew& crew);

// Waits until every job handed out is done, and stops the members.
void finish_jobs(work_crew& crew);

}  // namespace kodrix
