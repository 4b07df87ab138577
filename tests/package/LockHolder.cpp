// Holds a POSIX record lock on a file, as apt and dpkg take theirs, for a number of
// milliseconds, then ends. Writes "held" on standard output once it has the lock.
//   vantorel_lock_holder FILE MILLISECONDS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s FILE MILLISECONDS\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
    {
        std::perror(argv[1]);
        return 1;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0)
    {
        std::perror("fcntl");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    ::close(fd);
    return 0;
}
