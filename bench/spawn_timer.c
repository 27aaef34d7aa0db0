// Times process start-ups: each round starts every command once, in turn,
// so that changes of the machine's load hit all of them alike; prints each
// command's median and minimum wall time in microseconds (output and errors
// to /dev/null). Usage: spawn_timer ROUNDS WARMUP CMD...
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>
extern char **environ;
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e6 + t.tv_nsec / 1e3; }
static int cmp(const void *a, const void *b) { double x = *(const double *)a, y = *(const double *)b; return x < y ? -1 : x > y; }
int main(int argc, char **argv)
{
    if (argc < 4) { fprintf(stderr, "usage: spawn_timer ROUNDS WARMUP CMD...\n"); return 2; }
    int rounds = atoi(argv[1]), warm = atoi(argv[2]), n = argc - 3;
    double *t = calloc((size_t)n * rounds, sizeof *t);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (int r = -warm; r < rounds; r++)
        for (int i = 0; i < n; i++) {
            char *av[] = {argv[3 + i], NULL};
            pid_t pid; int st;
            double s = now();
            if (posix_spawn(&pid, av[0], &fa, NULL, av, environ)) { perror(av[0]); return 1; }
            waitpid(pid, &st, 0);
            double e = now() - s;
            if (r >= 0) t[(size_t)i * rounds + r] = e;
        }
    for (int i = 0; i < n; i++) {
        double *x = t + (size_t)i * rounds;
        qsort(x, rounds, sizeof *x, cmp);
        printf("%s\t%.1f\t%.1f\n", argv[3 + i], x[rounds / 2], x[0]);
    }
    return 0;
}
