#pragma once

// The SQL of the store. The texts are fixed: other programs read the same file, and every value
// goes in through a bound parameter.
namespace quorvane::telemetry_store::sql {

inline constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS health_samples (\n"
    "                observed_ms INTEGER PRIMARY KEY, device_id TEXT NOT NULL, uptime_seconds "
    "INTEGER NOT NULL,\n"
    "                cpu REAL NOT NULL, load1 REAL NOT NULL, load5 REAL NOT NULL, load15 REAL NOT "
    "NULL,\n"
    "                memory_total INTEGER NOT NULL, memory_available INTEGER NOT NULL,\n"
    "                swap_total INTEGER NOT NULL, swap_free INTEGER NOT NULL,\n"
    "                network_received INTEGER NOT NULL, network_transmitted INTEGER NOT NULL,\n"
    "                failed_services INTEGER NOT NULL, reboot_required INTEGER NOT NULL, mac TEXT\n"
    "             );";

inline constexpr char kInsert[] =
    "INSERT OR REPLACE INTO health_samples VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";

inline constexpr char kPrune[] = "DELETE FROM health_samples WHERE observed_ms < ?1";

inline constexpr char kCount[] =
    "SELECT count(*) FROM health_samples WHERE observed_ms >= ?1 AND observed_ms <= ?2";

inline constexpr char kSelect[] =
    "SELECT observed_ms,device_id,uptime_seconds,cpu,load1,load5,load15,memory_total,"
    "memory_available,\n"
    "                    swap_total,swap_free,network_received,network_transmitted,failed_services,"
    "reboot_required,mac\n"
    "             FROM health_samples WHERE observed_ms >= ?1 AND observed_ms <= ?2 ORDER BY "
    "observed_ms";

}  // namespace quorvane::telemetry_store::sql
