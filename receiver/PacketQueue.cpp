#include "PacketQueue.h"

PacketQueue::PacketQueue (int capacity)
    : slots (new QueuedPacket[(size_t) capacity]), mask ((uint32_t) capacity - 1)
{
}

QueuedPacket* PacketQueue::beginPush() noexcept
{
    const auto w = writePos.load (std::memory_order_relaxed);

    if (w - readPos.load (std::memory_order_acquire) > mask)
        return nullptr;

    return &slots[w & mask];
}

void PacketQueue::push() noexcept
{
    writePos.store (writePos.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

const QueuedPacket* PacketQueue::front() noexcept
{
    const auto r = readPos.load (std::memory_order_relaxed);

    if (r == writePos.load (std::memory_order_acquire))
        return nullptr;

    return &slots[r & mask];
}

void PacketQueue::pop() noexcept
{
    readPos.store (readPos.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}
