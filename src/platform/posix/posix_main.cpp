// The process entry on a POSIX host.
#include "frame/entry.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_streams.h"

int main(int argc, char **argv)
{
    posix_standard_descriptors_fill();
    posix_host_start();
    korta_main(argc, argv);
}
