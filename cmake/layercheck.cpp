// Linked with one layer's whole library and the layers below it, so that the build fails when
// the layer calls into a higher one.
int main()
{
    return 0;
}
