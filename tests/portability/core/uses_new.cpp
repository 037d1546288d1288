// Heap objects need operator new and delete from the C++ run-time.
struct node {
    node* next;
};

node* make_node(void)
{
    return new node{nullptr};
}

void drop_node(node* n)
{
    delete n;
}
