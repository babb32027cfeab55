// Stand-in until the boot routine lands: park where a test can see it.
extern "C" [[noreturn]] void loader_main()
{
    for (;;) {
    }
}
