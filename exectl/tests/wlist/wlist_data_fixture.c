/* The source of the ELF fixtures of the classification tests: built as a fixed-address
 * program, a PIE, a shared library and a relocatable object. */
int fixture_answer(void)
{
    return 42;
}

int main(void)
{
    return fixture_answer() - 42;
}
