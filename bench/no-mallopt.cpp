// no-mallopt: an LD_PRELOAD library that turns mallopt into a call that changes nothing, so that a
// program's allocator setting can be measured against glibc's defaults without changing the program.

extern "C" int mallopt(int, int)
{
    return 1; // "succeeded", as glibc says
}
