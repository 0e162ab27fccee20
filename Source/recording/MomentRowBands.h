#pragma once

#include <functional>
#include <thread>

namespace MomentRender
{
// The machine's hardware thread count as the standard library reports it.
int defaultHardwareThreads();

// How many row bands draw rows rows: the hardware thread count limited to
// 1..8, and 1 when there are fewer than 64 rows.
int bandCount (int rows, int hardwareThreads);

// Starts one band thread; may throw std::system_error when it cannot.
using BandThreadStarter = std::thread (*) (std::function<void()> body);

// Calls draw (firstRow, endRow) for every band of [top, top + rows): band 0
// on the calling thread, the others on threads of their own, all joined
// before it returns. A band whose thread cannot start is drawn on the
// calling thread instead. draw must not throw.
void runRowBands (int top, int rows, int hardwareThreads,
                  const std::function<void (int, int)>& draw,
                  BandThreadStarter start = nullptr);
} // namespace MomentRender
