// A plat_ name that the platform headers do not declare.
void plat_made_up(void);

void use_made_up(void)
{
    plat_made_up();
}
