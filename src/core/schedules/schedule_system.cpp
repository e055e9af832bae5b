#include "core/schedules/schedule_system.hpp"

#include "core/command/process_runner.hpp"

namespace quorvane::schedules {

std::shared_ptr<ScheduleSystem> ScheduleSystem::machine() {
    return std::make_shared<ScheduleSystem>(std::make_shared<command::ProcessRunner>(), FileRoot{},
                                            CommandBounds{}, own_service_cgroup_procs());
}

}  // namespace quorvane::schedules
