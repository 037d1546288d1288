// The host's serial devices in channel order, like the BIOS list of ports:
// USB adapters first, then USB modems, then the built-in UARTs that exist.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/host_line.h"

namespace {

struct device_name {
    int group;  // 0 ttyUSB, 1 ttyACM, 2 ttyS
    long number;
    std::string name;
};

const char* const group_prefixes[] = {"ttyUSB", "ttyACM", "ttyS"};

// Returns the group of a device name like "ttyUSB3" and sets number, or -1.
int group_of(const char* name, long* number)
{
    for (int g = 0; g < 3; ++g) {
        size_t len = strlen(group_prefixes[g]);
        if (strncmp(name, group_prefixes[g], len) != 0 || name[len] == '\0')
            continue;
        char* end = nullptr;
        long n = strtol(name + len, &end, 10);
        if (*end != '\0' || n < 0)
            continue;
        *number = n;
        return g;
    }
    return -1;
}

// A built-in port is listed only when a UART answers behind it.
bool uart_present(const std::string& dev_path, const std::string& sys_dir, const std::string& name)
{
    std::string type_path = sys_dir + "/" + name + "/type";
    if (FILE* f = fopen(type_path.c_str(), "re")) {
        int type = 0;
        bool read_ok = fscanf(f, "%d", &type) == 1;
        fclose(f);
        return read_ok && type != 0;
    }
    int fd = open(dev_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

}  // namespace

int16_t host_serial_devices(const char* dev_dir, const char* sys_dir, char (*paths)[256],
                            int16_t max)
{
    DIR* dir = opendir(dev_dir);
    if (dir == nullptr)
        return 0;
    std::vector<device_name> found;
    while (dirent* entry = readdir(dir)) {
        long number = 0;
        int group = group_of(entry->d_name, &number);
        if (group < 0)
            continue;
        std::string path = std::string(dev_dir) + "/" + entry->d_name;
        if (group == 2 && !uart_present(path, sys_dir, entry->d_name))
            continue;
        found.push_back({group, number, path});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const device_name& a, const device_name& b) {
        return a.group != b.group ? a.group < b.group : a.number < b.number;
    });
    int16_t n = 0;
    for (const device_name& d : found) {
        if (n >= max)
            break;
        if (d.name.size() >= sizeof paths[0])
            continue;
        memcpy(paths[n], d.name.c_str(), d.name.size() + 1);
        ++n;
    }
    return n;
}
