// Intrusive doubly linked list: a node lives inside the record it links.
#ifndef VASK_LIST_H
#define VASK_LIST_H

#include <stddef.h>

// Links records in a ring through a node embedded in each, with a separate head node that belongs
// to no record. An empty list is a head pointing to itself, so linking and unlinking need no null
// checks, but a head must go through INIT_LIST_HEAD before use. Nothing here allocates, frees or
// locks; that is left to the caller.
struct list_head {
    struct list_head* next;
    struct list_head* prev;
};

#define LIST_POISON1 ((struct list_head*)0x100)
#define LIST_POISON2 ((struct list_head*)0x200)

// Steps back from the node to its record: with the member at offset 8, a node at 0x1008 gives
// 0x1000.
#define list_entry(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))

static inline void INIT_LIST_HEAD(struct list_head* l)
{
    l->next = l;
    l->prev = l;
}

static inline void __list_add(struct list_head* n, struct list_head* prev, struct list_head* next)
{
    next->prev = n;
    n->next = next;
    n->prev = prev;
    prev->next = n;
}

// Inserting after the head gives last in, first out; list_add_tail inserts before it and gives a
// queue.
static inline void list_add(struct list_head* n, struct list_head* head) { __list_add(n, head, head->next); }
static inline void list_add_tail(struct list_head* n, struct list_head* head) { __list_add(n, head->prev, head); }

static inline void __list_del(struct list_head* prev, struct list_head* next)
{
    next->prev = prev;
    prev->next = next;
}

// Poisons the links so a second unlink faults loudly instead of corrupting the list.
static inline void list_del(struct list_head* e)
{
    __list_del(e->prev, e->next);
    e->next = LIST_POISON1;
    e->prev = LIST_POISON2;
}

static inline void list_del_init(struct list_head* e)
{
    __list_del(e->prev, e->next);
    INIT_LIST_HEAD(e);
}

static inline int list_empty(const struct list_head* head) { return head->next == head; }

// Moves the nodes of list to the front of head in their order. The old list head keeps its stale
// links and needs INIT_LIST_HEAD before it is used again.
static inline void list_splice(struct list_head* list, struct list_head* head)
{
    if (!list_empty(list)) {
        struct list_head* first = list->next;
        struct list_head* last = list->prev;
        struct list_head* at = head->next;
        first->prev = head;
        head->next = first;
        last->next = at;
        at->prev = last;
    }
}

// n is fetched before the body runs, so the body may unlink or free pos.
#define list_for_each_safe(pos, n, head) for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)

#endif
