// The file a reception writes, put in place only when the reception ended
// well.
#include "frame/received_file.h"

#include "frame/report.h"
#include "platform/platform.h"

namespace {

enum { NEW_NAME_SIZE = 128 };

struct reception {
    int16_t handle;    // -1: none open
    int16_t in_place;  // 1: the target itself is written (a device)
    int16_t stop_ends_well;
    const char* target;
    const char* where;
    char new_name[NEW_NAME_SIZE];
};

reception current = {-1, 0, 0, nullptr, nullptr, {0}};

}  // namespace

int16_t received_file_open(const char* target, int16_t stop_ends_well)
{
    if (current.handle >= 0)
        received_file_end(0);
    current.target = target;
    current.where = nullptr;
    current.stop_ends_well = stop_ends_well;
    current.new_name[0] = '\0';
    int16_t kind = plat_name_kind(target);
    current.in_place = kind == PLAT_NAME_DEVICE;
    if (target[0] == '\0')
        current.handle = -1;
    else if (current.in_place != 0)
        current.handle = plat_file_open(target, PLAT_WRITE);
    else
        current.handle = plat_file_create_beside(target, current.new_name, NEW_NAME_SIZE);
    return current.handle;
}

int16_t received_file_end(int16_t well)
{
    if (current.handle < 0)
        return RECEIVED_WRITE_FAILED;
    int16_t committed = well != 0 && current.in_place == 0 ? plat_file_commit(current.handle) : 0;
    int16_t closed = plat_file_close(current.handle);
    current.handle = -1;
    int16_t end = committed != 0 || closed != 0 ? RECEIVED_WRITE_FAILED
                  : well != 0                   ? RECEIVED_OK
                                                : RECEIVED_KEPT;
    if (current.in_place != 0) {
        current.where = current.target;
        return end;
    }
    current.where = current.new_name;
    if (end == RECEIVED_OK)
        return end;
    if (plat_file_size(current.new_name) == 0 && plat_file_remove(current.new_name) == 0)
        current.where = nullptr;
    else
        received_file_keep();
    return end;
}

int16_t received_file_place(const char* name, int16_t new_only)
{
    if (current.in_place != 0)
        return 0;
    int16_t placed = new_only != 0 ? plat_file_rename_new(current.new_name, name)
                                   : plat_file_replace(current.new_name, name);
    if (placed != 0)
        return -1;
    current.where = name;
    return 0;
}

void received_file_keep(void)
{
    report("\033[31mRECEIVED DATA IN %s, %s LEFT AS IT WAS\033[m\n",
           "RECEIVED DATA IN %s, %s LEFT AS IT WAS\n", current.new_name, current.target);
}

int16_t received_file_close(int16_t well)
{
    int16_t end = received_file_end(well);
    if (end != RECEIVED_OK)
        return end;
    if (received_file_place(current.target, 0) == 0)
        return RECEIVED_OK;
    received_file_keep();
    return RECEIVED_KEPT;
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
