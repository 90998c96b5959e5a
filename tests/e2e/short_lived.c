/* An application that exits as soon as it starts: churn for the scan. */
int main(void) { return 0; }
