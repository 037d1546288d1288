// The file a reception writes, put in place only when the reception ended
// well and brought data.
#include "frame/received_file.h"

#include "frame/report.h"
#include "platform/platform.h"

namespace {

enum { NAME_SIZE = 128 };

struct reception {
    int16_t handle;    // -1: none open
    int16_t in_place;  // 1: the target itself is written (a device)
    int16_t stop_ends_well;
    int16_t place_result;  // the last plat_place_result
    int16_t unsure;        // 1: put in place, the entry not confirmed on the disk
    uint32_t stored;       // bytes taken
    received_namer namer;
    const char* target;
    const char* where;
    char new_name[NAME_SIZE];
    char old_name[NAME_SIZE];  // where the old file went, when it had to move
};

reception current = {-1, 0, 0, PLAT_NOT_PLACED, 0, 0, nullptr, nullptr, nullptr, {0}, {0}};

void report_empty(void)
{
    report("\033[31mNO DATA RECEIVED, %s LEFT AS IT WAS\033[m\n",
           "NO DATA RECEIVED, %s LEFT AS IT WAS\n", current.target);
}

// Writes out and closes the file. Returns RECEIVED_OK when well is 1, data
// came and it is on the disk; otherwise the file has been kept (reported)
// or, empty, removed, and a received_end says why.
int16_t end_data(int16_t well)
{
    if (current.handle < 0)
        return RECEIVED_WRITE_FAILED;
    const bool has_data = current.stored > 0;
    int16_t committed =
        well != 0 && has_data && current.in_place == 0 ? plat_file_commit(current.handle) : 0;
    int16_t closed = plat_file_close(current.handle);
    current.handle = -1;
    int16_t end = committed != 0 || closed != 0 ? RECEIVED_WRITE_FAILED
                  : well == 0                   ? RECEIVED_KEPT
                  : has_data                    ? RECEIVED_OK
                                                : RECEIVED_EMPTY;
    if (current.in_place != 0) {
        current.where = current.target;
        return end == RECEIVED_EMPTY ? static_cast<int16_t>(RECEIVED_OK) : end;
    }
    current.where = current.new_name;
    if (end == RECEIVED_OK)
        return end;
    if (!has_data && plat_beside_remove() == 0)
        current.where = nullptr;
    else
        received_file_keep();
    if (end == RECEIVED_EMPTY)
        report_empty();
    plat_beside_end();
    return end;
}

// The good end without a naming rule: the file takes the target's place.
int16_t place_over_target(const char* target)
{
    if (received_file_place(target, 0) == 0)
        return RECEIVED_OK;
    received_file_keep();
    return RECEIVED_KEPT;
}

}  // namespace

int16_t received_file_open(const char* target, int16_t stop_ends_well, received_namer namer)
{
    if (current.handle >= 0)
        end_data(0);
    current.target = target;
    current.where = nullptr;
    current.stop_ends_well = stop_ends_well;
    current.namer = namer;
    current.place_result = PLAT_NOT_PLACED;
    current.unsure = 0;
    current.stored = 0;
    current.new_name[0] = '\0';
    int16_t kind = plat_name_kind(target);
    current.in_place = kind == PLAT_NAME_DEVICE;
    if (target[0] == '\0' || kind == PLAT_NAME_LINK)
        current.handle = -1;
    else if (current.in_place != 0)
        current.handle = plat_file_open(target, PLAT_WRITE);
    else
        current.handle = plat_beside_create(target, namer == nullptr, current.new_name, NAME_SIZE);
    return current.handle;
}

int16_t received_file_write(const char* text, int16_t len)
{
    if (current.handle < 0)
        return 0;
    int16_t taken = plat_file_write(current.handle, text, len);
    current.stored += taken > 0 ? static_cast<uint16_t>(taken) : 0u;
    return taken;
}

int16_t received_file_place(const char* name, int16_t new_only)
{
    if (current.in_place != 0)
        return 0;
    current.place_result = plat_beside_place(plat_name_base(name), new_only, current.old_name,
                                             NAME_SIZE);
    if (current.place_result != PLAT_PLACED && current.place_result != PLAT_NOT_DURABLE)
        return -1;
    current.unsure = current.place_result == PLAT_NOT_DURABLE;
    current.where = name;
    return 0;
}

void received_file_keep(void)
{
    if (current.place_result != PLAT_OLD_MOVED)
        report("\033[31mRECEIVED DATA IN %s, %s LEFT AS IT WAS\033[m\n",
               "RECEIVED DATA IN %s, %s LEFT AS IT WAS\n", current.new_name, current.target);
    else if (current.old_name[0] != '\0')
        report("\033[31mRECEIVED DATA IN %s, OLD %s IN %s\033[m\n",
               "RECEIVED DATA IN %s, OLD %s IN %s\n", current.new_name, current.target,
               current.old_name);
    else
        report("\033[31mRECEIVED DATA IN %s, %s PARTLY WRITTEN OVER\033[m\n",
               "RECEIVED DATA IN %s, %s PARTLY WRITTEN OVER\n", current.new_name, current.target);
}

int16_t received_file_close(int16_t well)
{
    int16_t end = end_data(well);
    if (end != RECEIVED_OK || current.in_place != 0)
        return end;
    end = current.namer != nullptr ? current.namer(current.target)
                                   : place_over_target(current.target);
    plat_beside_end();
    if (end == RECEIVED_OK && current.unsure != 0)
        return RECEIVED_WRITE_FAILED;
    return end;
}

void received_file_stop(void)
{
    if (current.handle >= 0)
        received_file_close(current.stop_ends_well);
}

const char* received_file_where(void)
{
    return current.where;
}
